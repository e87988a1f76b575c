// The runtime: owns the WebAssembly engine, its linker and store, the function
// map from names to engine functions, and the state that interpreted code,
// compiled code and the standard library share (the unit value, allocator
// caches, method tables, metrics and the pending panic message).
//
// Every Orvel value is an engine value: int and bool are i32, float is f32, a
// string is an extern reference to its text, arrays are engine arrays, and
// tuples, structs, unit, closures (function, environment) and interface
// values (object, method table) are engine structs whose field types are the
// abstract types of their values.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ast/type.h"
#include "bc/types.h"
#include "codegen/codegen_module.h"
#include "codegen/host_types.h"
#include "rt/borrow_cell.h"
#include "rt/metrics.h"
#include "rt/result.h"
#include "tir/tcx.h"
#include "utils/error.h"
#include "utils/symbol.h"
#include "wasm/engine.h"
#include "wasm/func.h"
#include "wasm/linker.h"
#include "wasm/objects.h"
#include "wasm/store.h"
#include "wasm/value.h"

namespace orvel::rt {

class Runtime;

// Everything the runtime defines as an engine function.
class WasmFunc {
public:
  virtual ~WasmFunc() = default;
  // The function type programs see; only standard-library entries have one.
  virtual Type src_type() const = 0;
  // The type the function is defined with: the environment, then the inputs.
  virtual Type rt_type() const = 0;
  // `args` holds the environment first.
  virtual Result<wasm::Val> call(const Runtime& rt, wasm::Caller& caller,
                                 std::span<const wasm::Val> args) const = 0;
};

struct FuncDesc {
  Symbol module; // "host", or a compiled function's own name
  wasm::Func func;
};

// An engine value type as a map key.
struct ValTypeEq {
  wasm::ValType type;
  friend bool operator==(const ValTypeEq&, const ValTypeEq&) = default;
};
struct ValTypeEqHash {
  std::size_t operator()(const ValTypeEq& t) const noexcept;
  std::size_t operator()(const std::vector<ValTypeEq>& ts) const noexcept;
};

using FunctionMap = std::unordered_map<Symbol, FuncDesc>;

struct RuntimeInner;

// What every interpreted call reads of the runtime, held where reaching it
// costs no call.
struct CallState {
  explicit CallState(bool disable_jit_) : disable_jit(disable_jit_) {}

  BorrowCell<Metrics> metrics;
  // The failure of the program, once there is one: never cleared.
  BorrowCell<std::optional<wasm::Error>> panic;
  // The unit value, kept where the collector sees it.
  wasm::ValVec unit{wasm::Val::null_anyref()};
  // Counts the changes of the function map, so that a lookup made at one
  // count stands until the next.
  std::uint64_t functions_version = 1;
  bool disable_jit;
};

// How the runtime runs the bytecode functions it does not compile: the
// interpreter, which sits above the runtime and is handed to it at creation.
// An interpreted function's engine function carries its WasmFunc as host data
// (Func::host_data), by which interpreted callers call it without the engine.
class Interpreter {
public:
  virtual ~Interpreter() = default;
  // The engine-callable form of `function`, run by `rt`.
  virtual std::shared_ptr<const WasmFunc> interpret(const Runtime& rt, bc::Function function) = 0;
};

using bc::kMaxTupleFields;
[[gnu::cold, gnu::noinline]] wasm::Error too_many_fields();

class Runtime {
public:
  static std::expected<Runtime, Error> new_(tir::Tcx tcx, bool disable_jit,
                                            std::unique_ptr<Interpreter> interpreter);

  // Defines every function of the program, in order.
  std::expected<void, Error> register_(bc::Program program) const;
  std::expected<wasm::Func, Error> function(Symbol name) const;
  // Calls `f` with the unit environment in front of `args`, holding the
  // store for the whole call.
  std::expected<wasm::Val, Error> call_toplevel(wasm::Func f, std::vector<wasm::Val> args) const;

  // Calls `f` with `args` (environment first). After a normal return a
  // pending panic message fails the call.
  Result<wasm::Val> call(wasm::Store& store, wasm::Func f, std::span<const wasm::Val> args) const;

  // The abstract value type that describes `value`.
  wasm::ValType get_abstract_ty(wasm::Val value) const;
  // What an allocation site remembers of the allocator it used last: the
  // abstract kinds of its values, packed, and the allocator of structs of
  // those kinds. Allocators live as long as the runtime.
  struct TupleSite {
    std::uint64_t kinds = 0;
    const wasm::StructAllocator* allocator = nullptr;
  };
  // A struct of `values` (the unit value itself when there are none). A site
  // given is consulted first and learns the allocator used.
  Result<wasm::Val> alloc_tuple(wasm::Store& store, std::span<const wasm::Val> values,
                                TupleSite* site = nullptr) const;
  // An array of `values`; an empty one gets the element type `empty_elem`.
  Result<wasm::Val> alloc_array(wasm::Store& store, std::span<const wasm::Val> values,
                                wasm::ValType empty_elem) const;
  // An array of `length` copies of `init`, the same as alloc_array of them.
  Result<wasm::Val> alloc_array_of(wasm::Store& store, wasm::Val init, std::uint32_t length,
                                   wasm::ValType empty_elem) const;
  // The cached method table of `strukt`'s impl of `interface`.
  Result<wasm::Val> interface_table(wasm::Store& store, Symbol interface, Symbol strukt) const;
  // The engine function the function map holds for `name` (panics without).
  wasm::Func lookup(Symbol name) const;

  // Defines `callable` under ("host", name), with `host_data` for
  // Func::host_data, and enters it in the function map.
  Result<void> register_function(Symbol name, std::shared_ptr<const WasmFunc> callable,
                                 const void* host_data = nullptr) const;

  // Compiles `function` into a module of its own, instantiated under its
  // name, whose function replaces the function map's entry. False when the
  // function has no translation and stays as it is.
  Result<bool> jit(const bc::Function& function, wasm::Store& store) const;
  // One import per function-map entry. Every entry keeps its position, so
  // successive lists share their order. The list is not copied while no
  // function-map entry changes.
  std::shared_ptr<const ImportList> imports() const;

  wasm::Val unit() const { return state_->unit[0]; }
  const tir::Tcx& tcx() const;
  bool disable_jit() const { return state_->disable_jit; }
  std::uint64_t functions_version() const { return state_->functions_version; }
  // Makes `message` the pending failure of the program, replacing any
  // earlier one, and returns it.
  wasm::Error fail_program(std::string_view message) const;
  // The pending failure of the program, which fails every call that returns
  // normally after it: the host call that left it pending, and every later
  // call. Inlined: every call checks it.
  [[gnu::always_inline]] std::optional<wasm::Error> pending_failure() const {
    auto pending = state_->panic.read();
    if (!*pending) [[likely]]
      return std::nullopt;
    return pending_copy();
  }

  // The store, for work outside an engine call (registration, tests).
  BorrowCell<wasm::Store>::WriteGuard store_mut() const;
  BorrowCell<FunctionMap>::ReadGuard functions() const;
  BorrowCell<Metrics>::ReadGuard metrics() const;
  BorrowCell<Metrics>::WriteGuard metrics_mut() const;
  // The metrics' lock itself, for the interpreter's coverage updates.
  BorrowCell<Metrics>& metrics_lock() const { return state_->metrics; }

private:
  explicit Runtime(std::shared_ptr<RuntimeInner> inner);
  // A handle that does not own the runtime: held by the runtime's own host
  // functions, which live no longer than it does.
  static Runtime borrowed(RuntimeInner* inner);
  [[gnu::cold, gnu::noinline]] wasm::Error pending_copy() const;
  // Enters `desc` under `name` in the function map and in its imports.
  void set_function(Symbol name, FuncDesc desc) const;
  // The allocator of arrays whose elements have the abstract type of
  // `element`, or `empty_elem` for an array without elements.
  Result<const wasm::ArrayAllocator*> array_allocator(wasm::Store& store, const wasm::Val* element,
                                                      wasm::ValType empty_elem) const;

  std::shared_ptr<RuntimeInner> inner_;
  CallState* state_; // inner_'s
};

} // namespace orvel::rt
