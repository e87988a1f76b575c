#include "wasm/linker.h"

#include "wasm/engine.h"
#include "wasm/internal/native/compile.h"
#include "wasm/internal/store_state.h"
#include "wasm/internal/translate.h"

#include <fmt/format.h>

namespace orvel::wasm {
namespace {

std::string item_name(std::string_view module, std::string_view name) {
  return fmt::format("`{}::{}`", module, name);
}

std::string func_type_text(const DefType* t) {
  std::string s = "(func";
  for (ValType p : t->params)
    s += " (param " + to_string(p) + ")";
  for (ValType r : t->results)
    s += " (result " + to_string(r) + ")";
  return s + ")";
}

std::expected<InstanceData*, Error> make_memory(Store& store, const Module& module,
                                                InstanceData* inst) {
  if (!module.memory) return inst;
  uint32_t max = std::min(module.memory->max.value_or(kMaxPages), kMaxPages);
  if (module.memory->min > max)
    return std::unexpected(Error{"memory is larger than the engine allows"});
  inst->memory = store.state().new_memory(module.memory->min, max);
  if (!inst->memory) return std::unexpected(Error{"out of memory for the module's memory"});
  for (const DataSegment& d : module.data) {
    if (uint64_t(d.offset) + d.bytes.size() > inst->memory->bytes.size())
      return std::unexpected(Error{"data segment does not fit in memory"});
    std::copy(d.bytes.begin(), d.bytes.end(), inst->memory->bytes.data() + d.offset);
  }
  return inst;
}

} // namespace

std::optional<Extern> Instance::get_export(std::string_view name) const {
  return data_->get_export(name);
}

std::expected<void, Error> Linker::insert(std::string_view module, std::string_view name,
                                          Item item) {
  auto [it, fresh] = items_.try_emplace(Key(module, name), std::move(item));
  if (!fresh) return std::unexpected(Error{item_name(module, name) + " is defined twice"});
  return {};
}

std::expected<void, Error> Linker::define(std::string_view module, std::string_view name,
                                          const DefType* type, HostCallback callback,
                                          const void* data) {
  if (!type || type->kind != DefKind::Func)
    return std::unexpected(Error{item_name(module, name) + " needs a function type"});
  if (!host_representable(type))
    return std::unexpected(Error{item_name(module, name) + " takes or returns i64 or f64 values"});
  auto def = std::make_shared<HostFunc>(HostFunc{type, std::move(callback), data});
  return insert(module, name, std::move(def));
}

std::optional<Extern> Linker::get(Store& store, std::string_view module, std::string_view name) {
  auto it = items_.find(KeyView(module, name));
  if (it == items_.end()) return std::nullopt;
  if (auto* host = std::get_if<std::shared_ptr<const HostFunc>>(&it->second))
    return Extern(Func(store.state().host_func(*host)));
  return std::get<Extern>(it->second);
}

std::expected<FuncInst*, Error> Linker::resolve(Store& store, const FuncImport& im) {
  std::optional<Extern> item = get(store, im.module, im.name);
  if (!item)
    return std::unexpected(
        Error{"unknown import: " + item_name(im.module, im.name) + " has not been defined"});
  std::optional<Func> f = item->func();
  if (!f)
    return std::unexpected(Error{"import " + item_name(im.module, im.name) + " is not a function"});
  return f->raw();
}

std::expected<Instance, Error> Linker::instantiate(Store& store, std::string_view module_name,
                                                   const Module& module) {
  if (&store.engine() != &engine_)
    return std::unexpected(Error{"store and linker belong to different engines"});
  for (const Export& e : module.exports)
    if (items_.contains(KeyView(module_name, e.name)))
      return std::unexpected(Error{item_name(module_name, e.name) + " is defined twice"});
  InstanceData* inst = store.state().new_instance();
  if (resolved_in_ != store.state().serial) {
    resolved_.clear();
    resolved_in_ = store.state().serial;
  }
  inst->funcs.reserve(module.num_funcs());
  for (size_t i = 0; i < module.imports.size(); ++i) {
    const FuncImport& im = module.imports[i];
    if (i == resolved_.size() || resolved_[i].module != im.module || resolved_[i].name != im.name) {
      auto f = resolve(store, im);
      if (!f) return std::unexpected(f.error());
      if (i == resolved_.size()) resolved_.emplace_back();
      resolved_[i] = {im.module, im.name, *f, (*f)->type};
    }
    const Resolved& r = resolved_[i];
    if (r.type != im.type && !is_subtype(HeapType::def(r.type), HeapType::def(im.type)))
      return std::unexpected(Error{"incompatible import type for " + item_name(im.module, im.name) +
                                   ": expected " + func_type_text(im.type) + ", found " +
                                   func_type_text(r.type)});
    inst->funcs.push_back(r.func);
  }
  if (auto r = make_memory(store, module, inst); !r) return std::unexpected(r.error());
  inst->code = translate(module);
  for (size_t i = 0; i < module.functions.size(); ++i) {
    FuncInst* f = store.state().new_func();
    f->type = module.functions[i].type;
    f->instance = inst;
    f->code = &inst->code.funcs[i];
    inst->funcs.push_back(f);
  }
  native::instantiated(module, *inst);
  for (const Export& e : module.exports) {
    if (e.kind == ExternKind::Func)
      inst->exports.emplace_back(e.name, Extern(Func(inst->funcs[e.index])));
    else if (e.kind == ExternKind::Memory)
      inst->exports.emplace_back(e.name, Extern(Memory(inst->memory)));
  }
  for (const auto& [name, item] : inst->exports)
    if (auto r = insert(module_name, name, item); !r) return std::unexpected(r.error());
  return Instance(inst);
}

} // namespace orvel::wasm
