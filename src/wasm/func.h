// Functions, memories and exports as the host sees them, and the callback
// shape of host functions.
#pragma once

#include "wasm/error.h"
#include "wasm/types.h"
#include "wasm/value.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

namespace orvel::wasm {

class Store;
struct FuncInst;
struct MemoryInst;
struct InstanceData;

// A linear memory of a store.
class Memory {
public:
  explicit Memory(MemoryInst* inst) : inst_(inst) {}
  std::span<uint8_t> data() const;
  MemoryInst* raw() const { return inst_; }

private:
  MemoryInst* inst_;
};

// A function of a store: defined by a module or by the host.
class Func {
public:
  explicit Func(FuncInst* inst) : inst_(inst) {}
  // The canonical function type.
  const DefType* type() const;
  // Calls the function: the arguments must match the parameter types (with
  // reference subtyping). A trap, a host error at any depth, or a result of
  // a host callback that does not match its type comes back as the error.
  std::expected<ValVec, Error> call(Store& store, std::span<const Val> args) const;
  // The same, writing the results into `results`, which holds exactly as
  // many values as the function has results.
  std::expected<void, Error> call(Store& store, std::span<const Val> args,
                                  std::span<Val> results) const;
  // What `call` checks of `args` before the call, with the same error.
  std::expected<void, Error> check_args(std::span<const Val> args) const;
  // The pointer the host attached to its function when defining it, or null.
  const void* host_data() const;
  FuncInst* raw() const { return inst_; }
  friend bool operator==(Func, Func) = default;

private:
  FuncInst* inst_;
};

inline Val Val::funcref(Func f) {
  return ref(Kind::FuncRef, f.raw());
}

inline std::optional<Func> Val::funcref() const {
  if (kind_ != Kind::FuncRef) fail("Val::funcref of a value of another kind");
  if (!slot_.ref) return std::nullopt;
  return Func(static_cast<FuncInst*>(slot_.ref));
}

// An item exported by an instance or defined in a linker.
class Extern {
public:
  Extern(Func f) : item_(f) {}
  Extern(Memory m) : item_(m) {}
  std::optional<Func> func() const {
    if (auto* f = std::get_if<Func>(&item_)) return *f;
    return std::nullopt;
  }
  std::optional<Memory> memory() const {
    if (auto* m = std::get_if<Memory>(&item_)) return *m;
    return std::nullopt;
  }

private:
  std::variant<Func, Memory> item_;
};

// What a host callback gets: the store, and the exports of the instance whose
// code made the call (none when the host called the function directly).
class Caller {
public:
  Caller(Store& store, InstanceData* instance) : store_(store), instance_(instance) {}
  Store& store() const { return store_; }
  std::optional<Extern> get_export(std::string_view name) const;

private:
  Store& store_;
  InstanceData* instance_;
};

// A host function body: reads `args` (typed by the function's parameters) and
// writes every element of `results` (pre-sized; checked against the result
// types after the call). An error fails the engine call that made this one.
using HostCallback = std::function<std::expected<void, Error>(Caller&, std::span<const Val> args,
                                                              std::span<Val> results)>;

// The error for result `i` of a host function of type `type`, which does
// not match its type.
[[gnu::cold, gnu::noinline]] Error result_mismatch(const DefType* type,
                                                   std::span<const Val> results, size_t i);

// The check of a host callback's `results` against the result types of
// `type`; inlined, as every host call makes it.
inline std::expected<void, Error> check_host_results(const DefType* type,
                                                     std::span<const Val> results) {
  for (size_t i = 0; i < results.size(); ++i)
    if (!results[i].matches(type->results[i])) [[unlikely]]
      return std::unexpected(result_mismatch(type, results, i));
  return {};
}

} // namespace orvel::wasm
