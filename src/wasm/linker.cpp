/*
 * Links modules against named items and builds their instances in a store. Host functions are kept
 * as shared definitions and become functions of a store only when looked up; each import chunk is
 * resolved and type-checked once, with the results cached until the store's serial changes.
 * Instantiation then allocates memory and copies data segments, translates the bodies, creates one
 * function instance per defined function, fills the table of referenced functions from imports or
 * defined functions, and registers every exported function or memory under the module name so that
 * later modules can import it.
 */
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

// A module without memory returns the instance unchanged. The page limit is the declared maximum
// capped at kMaxPages, and a minimum above it fails. Each segment's end is computed in 64 bits so
// that offset plus size cannot wrap before the bounds comparison.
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
  // try_emplace leaves an existing entry in place, so the first definition is kept and the second
  // is reported.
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
  // A host definition is turned into a function of the given store at lookup time; every other
  // item is returned as stored.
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

std::expected<std::vector<FuncInst*>, Error> Linker::check(Store& store, const ImportChunk& chunk) {
  std::vector<FuncInst*> funcs;
  funcs.reserve(chunk.entries.size());
  for (const FuncImport& im : chunk.entries) {
    auto f = resolve(store, im);
    if (!f) return std::unexpected(f.error());
    const DefType* type = (*f)->type;
    // The same type pointer passes at once; otherwise the found type must be a subtype of the type
    // the import declares.
    if (type != im.type && !is_subtype(HeapType::def(type), HeapType::def(im.type)))
      return std::unexpected(Error{"incompatible import type for " + item_name(im.module, im.name) +
                                   ": expected " + func_type_text(im.type) + ", found " +
                                   func_type_text(type)});
    funcs.push_back(*f);
  }
  return funcs;
}

std::expected<Instance, Error> Linker::instantiate(Store& store, std::string_view module_name,
                                                   const Module& module) {
  if (&store.engine() != &engine_)
    return std::unexpected(Error{"store and linker belong to different engines"});
  // Export names that clash with items already defined are caught before an instance is created.
  for (const Export& e : module.exports)
    if (items_.contains(KeyView(module_name, e.name)))
      return std::unexpected(Error{item_name(module_name, e.name) + " is defined twice"});
  InstanceData* inst = store.state().new_instance();
  // The cache of checked chunks belongs to one store serial, and a different serial discards it.
  if (checked_in_ != store.state().serial) {
    checked_.clear();
    checked_in_ = store.state().serial;
  }
  std::span<const Imports::Chunk> chunks = module.imports.chunks();
  if (checked_.size() < chunks.size()) checked_.resize(chunks.size());
  for (size_t k = 0; k < chunks.size(); ++k) {
    // A chunk identical to the one checked at this position is skipped, so a chunk shared between
    // modules is resolved once per serial.
    if (checked_[k].chunk == chunks[k]) continue;
    auto funcs = check(store, *chunks[k]);
    if (!funcs) return std::unexpected(funcs.error());
    checked_[k] = {chunks[k], std::move(*funcs)};
  }
  if (auto r = make_memory(store, module, inst); !r) return std::unexpected(r.error());
  // Translation comes before the loop below because each function instance keeps a pointer into
  // inst->code.funcs.
  inst->code = translate(module);
  inst->num_imports = uint32_t(module.imports.size());
  inst->defined.reserve(module.functions.size());
  for (size_t i = 0; i < module.functions.size(); ++i) {
    FuncInst* f = store.state().new_func();
    f->type = module.functions[i].type;
    f->instance = inst;
    f->code = &inst->code.funcs[i];
    inst->defined.push_back(f);
  }
  inst->funcs.reserve(inst->code.referenced.size());
  // Indices below num_imports select the import's slot in its cached chunk; the rest select
  // defined functions. For example, with 3 imports, index 5 maps to defined[2].
  for (uint32_t index : inst->code.referenced) {
    constexpr size_t kEntries = ImportChunk::kEntries;
    inst->funcs.push_back(index < inst->num_imports
                              ? checked_[index / kEntries].funcs[index % kEntries]
                              : inst->defined[index - inst->num_imports]);
  }
  native::instantiated(module, *inst);
  for (const Export& e : module.exports) {
    if (e.kind == ExternKind::Func)
      inst->exports.emplace_back(e.name, Extern(Func(inst->func(e.index))));
    else if (e.kind == ExternKind::Memory)
      inst->exports.emplace_back(e.name, Extern(Memory(inst->memory)));
  }
  // Two exports of this module with the same name fail here, once the earlier ones of its exports
  // have already been inserted.
  for (const auto& [name, item] : inst->exports)
    if (auto r = insert(module_name, name, item); !r) return std::unexpected(r.error());
  return Instance(inst);
}

} // namespace orvel::wasm
