#include "wasm/func.h"

#include "wasm/internal/instance.h"
#include "wasm/internal/interp.h"
#include "wasm/repr.h"

namespace orvel::wasm {

std::span<uint8_t> Memory::data() const {
  return {inst_->bytes.data(), inst_->bytes.size()};
}

const DefType* Func::type() const {
  return inst_->type;
}

std::expected<ValVec, Error> Func::call(Store& store, std::span<const Val> args) const {
  ValVec results(inst_->type->results.size());
  if (auto r = call(store, args, results); !r) return std::unexpected(std::move(r.error()));
  return results;
}

namespace {

// Whether `value`, a struct or array, surely belongs to reference type
// `type`: most arguments, decided without the general subtyping walk.
bool object_matches(const Val& value, ValType type) {
  void* ref = value.slot().ref;
  if (value.kind() != Val::Kind::AnyRef || ref == nullptr || !type.is_ref()) return false;
  const DefType* own = static_cast<const Object*>(ref)->type;
  switch (type.heap().kind()) {
  case HeapKind::Def: return own == type.heap().def();
  case HeapKind::Struct: return own->kind == DefKind::Struct;
  case HeapKind::Array: return own->kind == DefKind::Array;
  case HeapKind::Any:
  case HeapKind::Eq: return true;
  default: return false;
  }
}

// Whether `args` match the parameters of `t` and the host covers its results:
// the common case, checked in one pass before `mismatch` says what is wrong.
// A matching value implies a parameter type the host covers.
bool passable(const DefType* t, std::span<const Val> args) {
  if (args.size() != t->params.size()) return false;
  for (size_t i = 0; i < args.size(); ++i)
    if (!object_matches(args[i], t->params[i]) && !args[i].matches(t->params[i])) return false;
  for (ValType r : t->results)
    if (!host_representable(r)) return false;
  return true;
}

// Why `args` cannot be passed to a function of type `t`.
[[gnu::cold, gnu::noinline]] Error mismatch(const DefType* t, std::span<const Val> args) {
  if (!host_representable(t))
    return Error{"the host cannot call a function with i64 or f64 values"};
  if (args.size() != t->params.size())
    return Error{"function takes " + std::to_string(t->params.size()) + " arguments, given " +
                 std::to_string(args.size())};
  for (size_t i = 0; i < args.size(); ++i)
    if (!args[i].matches(t->params[i]))
      return Error{"argument " + std::to_string(i) + " is " + args[i].debug() + ", expected " +
                   to_string(t->params[i])};
  fail("Func::call: arguments that pass and do not");
}

} // namespace

Error result_mismatch(const DefType* type, std::span<const Val> results, size_t i) {
  return Error{"host function result " + std::to_string(i) + " is " + results[i].debug() +
               ", expected " + to_string(type->results[i])};
}

std::expected<void, Error> Func::call(Store& store, std::span<const Val> args,
                                      std::span<Val> results) const {
  if (results.size() != inst_->type->results.size())
    fail("Func::call: a result span of another size");
  if (auto ok = check_args(args); !ok) return ok;
  return invoke(store, inst_, args, results);
}

std::expected<void, Error> Func::check_args(std::span<const Val> args) const {
  if (!passable(inst_->type, args)) [[unlikely]]
    return std::unexpected(mismatch(inst_->type, args));
  return {};
}

const void* Func::host_data() const {
  return inst_->host ? inst_->host->data : nullptr;
}

std::optional<Extern> Caller::get_export(std::string_view name) const {
  if (!instance_) return std::nullopt;
  return instance_->get_export(name);
}

} // namespace orvel::wasm
