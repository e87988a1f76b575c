#include "wasm/func.h"

#include "wasm/instance.h"
#include "wasm/interp.h"
#include "wasm/store.h"

namespace orvel::wasm {

std::span<uint8_t> Memory::data() const {
  return inst_->bytes;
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

// Whether `args` match the parameters of `t` and the host covers its results:
// the common case, checked in one pass before `mismatch` says what is wrong.
// A matching value implies a parameter type the host covers.
bool passable(const DefType* t, std::span<const Val> args) {
  if (args.size() != t->params.size()) return false;
  for (size_t i = 0; i < args.size(); ++i)
    if (!args[i].matches(t->params[i])) return false;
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

std::expected<void, Error> Func::call(Store& store, std::span<const Val> args,
                                      std::span<Val> results) const {
  const DefType* t = inst_->type;
  if (results.size() != t->results.size()) fail("Func::call: a result span of another size");
  if (!passable(t, args)) return std::unexpected(mismatch(t, args));
  return invoke(store, inst_, args, results);
}

std::optional<Func> Extern::func() const {
  if (auto* f = std::get_if<Func>(&item_)) return *f;
  return std::nullopt;
}

std::optional<Memory> Extern::memory() const {
  if (auto* m = std::get_if<Memory>(&item_)) return *m;
  return std::nullopt;
}

std::optional<Extern> Caller::get_export(std::string_view name) const {
  if (!instance_) return std::nullopt;
  return instance_->get_export(name);
}

} // namespace orvel::wasm
