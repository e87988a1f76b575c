/*
 * Implements the runtime: creation builds the engine, linker and store, makes the unit value, then
 * defines every standard-library entry under the host module and every operator helper under its
 * own module. `register_` then either compiles each program function or hands it to the
 * interpreter and defines the result as a host function. `set_function` keeps the function map and
 * its import list in step and bumps `functions_version`. Calls go through `call`, which checks the
 * pending failure after each normal return. Tuple, array and method-table allocation caches its
 * allocators and tables in the shared inner state.
 */
#include "rt/runtime.h"

#include <functional>

#include "ast/ops.h"
#include "codegen/codegen.h"
#include "codegen/op_helpers.h"
#include "rt/convert.h"
#include "rt/host_table.h"
#include "stdlib/signatures.h"
#include "utils/log.h"
#include "utils/panic.h"
#include "wasm/module.h"
#include "wasm/printer.h"
#include "wasm/trap.h"

namespace orvel::rt {

using wasm::Val;
using wasm::ValType;

namespace {

// Built once, on first use; every stdlib and interpreted function is defined under this module
// name and recorded with it in its FuncDesc.
const Symbol& host_module() {
  static const Symbol name = Symbol::new_("host");
  return name;
}

// The struct allocators by field-type list, and the layouts of their types
// by the packed field kinds of tuples short enough to pack: most tuples then
// find theirs by one word, without a list being built and hashed.
struct StructAllocators {
  std::unordered_map<std::vector<ValTypeEq>, wasm::StructAllocator, ValTypeEqHash> by_types;
  // Keyed by the word `packed_kinds` makes; each entry copies a `by_types` allocator and is filled
  // in by `alloc_tuple` after a `by_types` lookup.
  std::unordered_map<std::uint64_t, wasm::StructAllocator> by_kinds;
};
using ArrayAllocators = std::unordered_map<ValTypeEq, wasm::ArrayAllocator, ValTypeEqHash>;
// Method tables are engine objects: the map's nodes are scanned by the collector.
using InterfaceTables =
    std::unordered_map<tir::ImplKey, Val, tir::ImplKeyHash, std::equal_to<>,
                       wasm::TracedAllocator<std::pair<const tir::ImplKey, Val>>>;

// a `op` b for compiled code, with the meaning every tier shares.
Result<Val> apply(const OpHelper& helper, Val a, Val b) {
  // Int and Float operands are read straight from the values; String operands are extern
  // references whose text is read first, and the first failed read is returned as the error.
  switch (helper.operands) {
  case OpOperands::Int: return Val::i32(ast::int_binop(helper.op, a.i32(), b.i32()));
  case OpOperands::Float: return Val::f32(ast::float_arith(helper.op, a.f32(), b.f32()));
  case OpOperands::String: {
    auto x = read_text(a);
    if (!x) return std::unexpected(x.error());
    auto y = read_text(b);
    if (!y) return std::unexpected(y.error());
    return Val::i32(ast::string_compare(helper.op, *x, *y));
  }
  }
  unreachable();
}

} // namespace

wasm::Error too_many_fields() {
  return error("Tuple has too many fields");
}

struct RuntimeInner {
  // Members are initialised in declaration order, so `engine` is built before the linker and store
  // that are made from it in place.
  RuntimeInner(tir::Tcx tcx_, bool disable_jit_, std::unique_ptr<Interpreter> interpreter_)
      : tcx(std::move(tcx_)), engine(wasm::Config{.gc = true, .function_references = true}),
        linker(std::in_place, engine), store(std::in_place, engine),
        interpreter(std::move(interpreter_)), state(disable_jit_) {}

  tir::Tcx tcx;
  wasm::Engine engine;
  BorrowCell<wasm::Linker> linker;
  BorrowCell<wasm::Store> store;
  BorrowCell<StructAllocators> struct_allocators;
  BorrowCell<ArrayAllocators> array_allocators;
  BorrowCell<FunctionMap> functions;
  // The function map as imports; changed only under the function map's write
  // lock, copied first when an earlier list is still in use.
  std::shared_ptr<ImportList> imports = std::make_shared<ImportList>();
  BorrowCell<InterfaceTables> interface_tables;
  std::unique_ptr<Interpreter> interpreter;
  CallState state;
};

// Non-reference types hash to their kind alone; references also mix in the heap kind (doubled,
// plus the nullable bit) and the address of their definition, so equal types must share a
// definition pointer to hash alike.
std::size_t ValTypeEqHash::operator()(const ValTypeEq& t) const noexcept {
  const auto& type = t.type;
  std::size_t h = static_cast<std::size_t>(type.kind());
  if (type.is_ref()) {
    h = h * 31 + static_cast<std::size_t>(type.heap().kind()) * 2 + type.nullable();
    h = h * 31 + std::hash<const void*>{}(type.def());
  }
  return h;
}

// Seeded with the length and combined in order, so [i32, f32] and [f32, i32] get different hashes.
std::size_t ValTypeEqHash::operator()(const std::vector<ValTypeEq>& ts) const noexcept {
  std::size_t h = ts.size();
  for (const auto& t : ts)
    h = h * 1000003 + (*this)(t);
  return h;
}

// `state_` points into `inner_`, so it is valid only while the RuntimeInner lives.
Runtime::Runtime(std::shared_ptr<RuntimeInner> inner)
    : inner_(std::move(inner)), state_(&inner_->state) {}

Runtime Runtime::borrowed(RuntimeInner* inner) {
  // The aliasing constructor with an empty owner gives a handle with no reference count, so host
  // closures stored in the linker, which the inner owns, do not keep their own runtime alive.
  return Runtime(std::shared_ptr<RuntimeInner>(std::shared_ptr<RuntimeInner>(), inner));
}

std::expected<Runtime, Error> Runtime::new_(tir::Tcx tcx, bool disable_jit,
                                            std::unique_ptr<Interpreter> interpreter) {
  // The unit value comes first: `unit()` is still null here, so `alloc_tuple` of no values really
  // allocates the empty struct, and every later empty tuple returns this one. The block drops the
  // store's write guard before `register_function` takes it again.
  Runtime rt(std::make_shared<RuntimeInner>(std::move(tcx), disable_jit, std::move(interpreter)));
  {
    auto store = rt.inner_->store.write();
    auto unit = rt.alloc_tuple(*store, {});
    if (!unit) return std::unexpected(general_error(unit.error()));
    rt.state_->unit[0] = *unit;
  }
  for (const auto& [name, signature] : stdlib::stdlib()) {
    if (auto ok = rt.register_function(name, host_function(name)); !ok)
      return std::unexpected(general_error(ok.error()));
  }
  // Each helper gets two operands of one type and a single result; the callback captures a
  // reference into `kOpHelpers`, which must therefore outlive the linker.
  for (const OpHelper& helper : kOpHelpers) {
    ValType params[] = {operand_type(helper), operand_type(helper)};
    ValType result = result_type(helper);
    const wasm::DefType* type = rt.inner_->engine.types().func(params, std::span(&result, 1));
    wasm::HostCallback body = [&helper](wasm::Caller&, std::span<const Val> args,
                                        std::span<Val> results) -> Result<void> {
      auto value = apply(helper, args[0], args[1]);
      if (!value) return std::unexpected(value.error());
      results[0] = *value;
      return {};
    };
    auto defined =
        rt.inner_->linker.write()->define(kOpHelperModule, helper.name, type, std::move(body));
    if (!defined) return std::unexpected(general_error(defined.error()));
  }
  return rt;
}

Result<void> Runtime::register_function(Symbol name, std::shared_ptr<const WasmFunc> callable,
                                        const void* host_data) const {
  auto linker = inner_->linker.write();
  // The runtime type must be a function type; its inputs begin with the environment, and exactly
  // one result is declared.
  Type rt_type = callable->rt_type();
  const auto* func_ty = rt_type.as<kind::Func>();
  if (func_ty == nullptr) unreachable();
  std::vector<ValType> params;
  for (Type input : func_ty->inputs)
    params.push_back(translate_ty(input));
  ValType result = translate_ty(func_ty->output);
  const wasm::DefType* type = inner_->engine.types().func(params, std::span(&result, 1));

  // The callback holds a non-owning handle, so a callback must not run after the runtime is gone.
  Runtime self = borrowed(inner_.get());
  wasm::HostCallback body = [self, callable](wasm::Caller& caller, std::span<const Val> args,
                                             std::span<Val> results) -> Result<void> {
    auto value = callable->call(self, caller, args);
    if (!value) return std::unexpected(value.error());
    // A failure of the program that the function left pending stops
    // compiled callers too, right after this call, as it stops interpreted
    // ones.
    if (auto failure = self.pending_failure()) return std::unexpected(*failure);
    results[0] = *value;
    return {};
  };
  if (auto ok = linker->define(host_module().text(), name.text(), type, std::move(body), host_data);
      !ok)
    return std::unexpected(ok.error());

  // The definition is read back from the linker to get the engine Func that the function map
  // stores.
  auto store = inner_->store.write();
  auto item = linker->get(*store, host_module().text(), name.text());
  if (!item) panic("linker missing function that was just linked");
  auto func = item->func();
  if (!func) panic("function that was just linked is somehow not a function");
  set_function(name, FuncDesc{host_module(), *func});
  return {};
}

std::expected<void, Error> Runtime::register_(bc::Program program) const {
  for (auto& function : program.functions) {
    // A compile error aborts the whole registration; a false result (no translation) falls through
    // to the interpreter. The store's write guard lives until `jit` returns.
    if (!disable_jit() && function.jit()) {
      auto compiled = jit(function, *inner_->store.write());
      if (!compiled) return std::unexpected(general_error(compiled.error()));
      if (*compiled) continue;
    }
    Symbol name = function.name;
    auto callable = inner_->interpreter->interpret(*this, std::move(function));
    // Taken before `callable` is moved: an interpreted function's host data is its own WasmFunc.
    const void* host_data = callable.get();
    if (auto ok = register_function(name, std::move(callable), host_data); !ok)
      return std::unexpected(general_error(ok.error()));
  }
  return {};
}

std::shared_ptr<const ImportList> Runtime::imports() const {
  // The read lock keeps `set_function` from swapping the list meanwhile; the returned copy raises
  // the use count, so a later change copies the list instead of altering one a caller still holds.
  auto functions = inner_->functions.read();
  return inner_->imports;
}

void Runtime::set_function(Symbol name, FuncDesc desc) const {
  auto functions = inner_->functions.write();
  std::shared_ptr<ImportList>& imports = inner_->imports;
  // Copy-on-write: with a use count of 2 (the inner's pointer plus a caller's), the new entry goes
  // into a fresh copy and the caller's list stays as it was.
  if (imports.use_count() > 1) imports = std::make_shared<ImportList>(*imports);
  imports->set({desc.func.type(), desc.module, name});
  functions->insert_or_assign(name, desc);
  // Lookups cached at the previous count become stale.
  ++state_->functions_version;
}

Result<bool> Runtime::jit(const bc::Function& function, wasm::Store& store) const {
  constexpr std::string_view kTarget = "orvel::rt";
  // Codegen sees the imports of only the functions registered so far, so a function can refer only
  // to earlier entries and the standard library.
  auto bytes = codegen(inner_->tcx, function, *imports());
  if (!bytes) {
    ORVEL_LOG(kTarget, Debug, "{} stays interpreted: {} has no translation", function.name.text(),
              bytes.error());
    return false;
  }
  // The module is printed only when Debug logging is on for this target, since printing costs a
  // full pass over the bytes.
  if (log::enabled(kTarget, log::Level::Debug)) {
    auto text = wasm::print(*bytes);
    if (!text) panic("failed to print the compiled module: " + text.error().message);
    ORVEL_LOG(kTarget, Debug, "Wasm:\n{}", *text);
  }
  auto module = wasm::Module::compile(inner_->engine, *bytes);
  if (!module) return std::unexpected(module.error());

  auto linker = inner_->linker.write();
  std::string_view name = function.name.text();
  // The module is instantiated under the function's name and must export a function of that same
  // name; its FuncDesc then names the function itself as its module.
  if (auto instance = linker->instantiate(store, name, *module); !instance)
    return std::unexpected(instance.error());
  auto item = linker->get(store, name, name);
  if (!item) panic("module missing exported function");
  auto func = item->func();
  if (!func) panic("exported item is not function");
  set_function(function.name, FuncDesc{function.name, *func});
  return true;
}

// Reports a missing name as an error; `lookup` below treats a missing name as fatal.
std::expected<wasm::Func, Error> Runtime::function(Symbol name) const {
  auto functions = inner_->functions.read();
  auto it = functions->find(name);
  if (it == functions->end())
    return std::unexpected(
        Error::make("attempted to access unknown function: " + std::string(name.text())));
  return it->second.func;
}

wasm::Func Runtime::lookup(Symbol name) const {
  auto functions = inner_->functions.read();
  auto it = functions->find(name);
  if (it == functions->end()) no_entry(name.text(), "the runtime's functions");
  return it->second.func;
}

namespace {

// A call of a function without exactly one result: an internal error once it
// returns normally.
[[gnu::cold, gnu::noinline]] Result<Val> call_without_one_result(const Runtime& rt,
                                                                 wasm::Store& store, wasm::Func f,
                                                                 std::span<const Val> args) {
  // An engine error wins, then a pending program failure; only a normal return with no failure
  // pending becomes an internal error.
  auto called = f.call(store, args);
  if (!called) return std::unexpected(called.error());
  if (auto failure = rt.pending_failure()) return std::unexpected(*failure);
  return std::unexpected(ice("function returned no single value"));
}

} // namespace

Result<Val> Runtime::call(wasm::Store& store, wasm::Func f, std::span<const Val> args) const {
  // The one result every Orvel function has goes straight into `result`.
  if (f.type()->results.size() != 1) return call_without_one_result(*this, store, f, args);
  // The results span is one value long, matching the single result checked above.
  Val result;
  auto called = f.call(store, args, std::span(&result, 1));
  if (!called) return std::unexpected(called.error());
  // A failure left pending by a host call fails the call even though the engine returned normally.
  if (auto failure = pending_failure()) return std::unexpected(*failure);
  return result;
}

std::expected<Val, Error> Runtime::call_toplevel(wasm::Func f, std::vector<Val> args) const {
  // The unit value goes first as the environment, so one value is reserved beyond `args`.
  wasm::ValVec full;
  full.reserve(args.size() + 1);
  full.push_back(unit());
  full.insert(full.end(), args.begin(), args.end());
  // The store stays locked for the whole call, including nested host calls that reach the store
  // through the caller.
  auto store = inner_->store.write();
  auto result = call(*store, f, full);
  if (!result) return std::unexpected(general_error(result.error()));
  return *result;
}

namespace {

// The abstract value types, numbered from 1 so that a packed list of them
// (3 bits each) keeps its length.
enum class AbstractKind : std::uint8_t { I32 = 1, F32, Func, Extern, Struct, Array };
// Six kinds fit in 3 bits, and 64 / 3 gives 21 values per word. Numbering from 1 matters: [I32]
// packs to 1 and [I32, I32] to 9, where 0-based kinds would make both 0.
constexpr std::size_t kKindBits = 3;
constexpr std::size_t kMaxPackedKinds = 64 / kKindBits;

AbstractKind abstract_kind(Val value) {
  switch (value.kind()) {
  case Val::Kind::I32: return AbstractKind::I32;
  case Val::Kind::F32: return AbstractKind::F32;
  case Val::Kind::FuncRef: return AbstractKind::Func;
  case Val::Kind::ExternRef: return AbstractKind::Extern;
  case Val::Kind::AnyRef: {
    auto ref = value.anyref();
    // A null anyref has no abstract kind and is fatal here.
    if (!ref) panic("any_ref is null");
    if (ref->is_struct()) return AbstractKind::Struct;
    if (ref->is_array()) return AbstractKind::Array;
    panic("reference unrooted: neither a struct nor an array");
  }
  }
  panic("not implemented: " + value.debug());
}

// The abstract kinds of `values` in one word, when there are few enough.
std::optional<std::uint64_t> packed_kinds(std::span<const Val> values) {
  // A tuple of more than 21 values gets no packed word and is looked up by its type list only.
  if (values.size() > kMaxPackedKinds) return std::nullopt;
  std::uint64_t packed = 0;
  for (Val v : values)
    packed = packed << kKindBits | static_cast<std::uint64_t>(abstract_kind(v));
  return packed;
}

} // namespace

ValType Runtime::get_abstract_ty(Val value) const {
  switch (abstract_kind(value)) {
  case AbstractKind::I32: return ValType::i32();
  case AbstractKind::F32: return ValType::f32();
  case AbstractKind::Func: return REFFUNC;
  case AbstractKind::Extern: return REFEXTERN;
  case AbstractKind::Struct: return REFSTRUCT;
  case AbstractKind::Array: return REFARRAY;
  }
  unreachable();
}

namespace {

wasm::FieldType mutable_field(ValType type) {
  return {{type}, true};
}

} // namespace

namespace {

// A struct of `values` whose types are those of the values themselves, so
// that no field needs checking.
Result<Val> new_tuple(wasm::Store& store, const wasm::StructAllocator& allocator,
                      std::span<const Val> values) {
  // Skips field checks because the allocator was chosen by these very values' kinds; failure is
  // reported as an out-of-memory trap.
  auto object = allocator.new_unchecked(store, values);
  if (!object) return std::unexpected(wasm::trap_error(wasm::Trap::OutOfMemory));
  return Val::anyref(*object);
}

} // namespace

Result<Val> Runtime::alloc_tuple(wasm::Store& store, std::span<const Val> values,
                                 TupleSite* site) const {
  // While the runtime is being created, the unit value is still null, so the empty struct is
  // allocated instead.
  if (values.empty() && !unit().is_null()) return unit();
  auto packed = packed_kinds(values);
  // Fast path without taking the allocators' lock. A fresh site has a null allocator, so it never
  // matches.
  if (site != nullptr && packed && site->allocator != nullptr && site->kinds == *packed)
    return new_tuple(store, *site->allocator, values);
  auto allocators = inner_->struct_allocators.write();
  if (packed) {
    if (auto it = allocators->by_kinds.find(*packed); it != allocators->by_kinds.end()) {
      // The site keeps a pointer into a map node; unordered_map nodes do not move on rehash and no
      // entry is erased here, so it stays valid while the runtime lives.
      if (site != nullptr) *site = {*packed, &it->second};
      return new_tuple(store, it->second, values);
    }
  }
  std::vector<ValTypeEq> key;
  for (Val v : values)
    key.push_back({get_abstract_ty(v)});
  auto it = allocators->by_types.find(key);
  if (it == allocators->by_types.end()) {
    // Only checked when a new struct type must be made; a key already in the map was checked when
    // it was entered.
    if (key.size() > kMaxTupleFields) return std::unexpected(too_many_fields());
    std::vector<wasm::FieldType> fields;
    for (const auto& k : key)
      fields.push_back(mutable_field(k.type));
    auto made = wasm::StructAllocator::make(store, inner_->engine.types().struct_(fields));
    if (!made) return std::unexpected(made.error());
    it = allocators->by_types.emplace(std::move(key), *made).first;
  }
  // Reached only when `by_kinds` missed, so this records the allocator for the next tuple of the
  // same kinds.
  if (packed) allocators->by_kinds.emplace(*packed, it->second);
  // This slower path uses the checked allocation.
  auto object = it->second.new_(store, values);
  if (!object) return std::unexpected(object.error());
  return Val::anyref(*object);
}

Result<const wasm::ArrayAllocator*> Runtime::array_allocator(wasm::Store& store, const Val* element,
                                                             ValType empty_elem) const {
  // An array's element type comes from one element: the first, or `empty_elem` when there is none.
  ValTypeEq key{element == nullptr ? empty_elem : get_abstract_ty(*element)};
  auto allocators = inner_->array_allocators.write();
  auto it = allocators->find(key);
  if (it == allocators->end()) {
    auto allocator =
        wasm::ArrayAllocator::make(store, inner_->engine.types().array(mutable_field(key.type)));
    if (!allocator) return std::unexpected(allocator.error());
    it = allocators->emplace(key, *allocator).first;
  }
  // Points into a map node, which stays put for the runtime's life.
  return &it->second;
}

Result<Val> Runtime::alloc_array(wasm::Store& store, std::span<const Val> values,
                                 ValType empty_elem) const {
  auto allocator = array_allocator(store, values.empty() ? nullptr : &values[0], empty_elem);
  if (!allocator) return std::unexpected(allocator.error());
  auto object = (*allocator)->new_fixed(store, values);
  if (!object) return std::unexpected(object.error());
  return Val::anyref(*object);
}

Result<Val> Runtime::alloc_array_of(wasm::Store& store, Val init, std::uint32_t length,
                                    ValType empty_elem) const {
  // With length 0, `init` is ignored and `empty_elem` is used, as for an empty `alloc_array`.
  auto allocator = array_allocator(store, length == 0 ? nullptr : &init, empty_elem);
  if (!allocator) return std::unexpected(allocator.error());
  auto object = (*allocator)->new_(store, init, length);
  if (!object) return std::unexpected(object.error());
  return Val::anyref(*object);
}

Result<Val> Runtime::interface_table(wasm::Store& store, Symbol interface, Symbol strukt) const {
  // The tables' lock is held across `lookup` and `alloc_tuple`, which take the function map's and
  // the struct allocators' locks.
  auto tables = inner_->interface_tables.write();
  tir::ImplKey key{interface, strukt};
  if (auto it = tables->find(key); it != tables->end()) return it->second;
  const auto& globals = inner_->tcx.globals;
  // A missing impl is fatal, as is any method in its table that has no entry in the function map.
  if (!globals.impls.contains(key))
    no_entry(std::string(interface.text()) + " for " + std::string(strukt.text()), "the impls");
  wasm::ValVec methods;
  // Methods are stored in the order `method_table` gives, so field i of the table is method i.
  for (Symbol method : globals.method_table(interface, strukt))
    methods.push_back(Val::funcref(lookup(method)));
  auto table = alloc_tuple(store, methods);
  // A failed allocation is not cached, so a later request tries again.
  if (!table) return table;
  tables->emplace(key, *table);
  return *table;
}

const tir::Tcx& Runtime::tcx() const {
  return inner_->tcx;
}
wasm::Error Runtime::fail_program(std::string_view message) const {
  wasm::Error failure = panicked(message);
  *state_->panic.write() = failure;
  return failure;
}

wasm::Error Runtime::pending_copy() const {
  // Only reached through `pending_failure`, after it has seen a failure present.
  return **state_->panic.read();
}

BorrowCell<wasm::Store>::WriteGuard Runtime::store_mut() const {
  return inner_->store.write();
}
BorrowCell<FunctionMap>::ReadGuard Runtime::functions() const {
  return inner_->functions.read();
}
BorrowCell<Metrics>::ReadGuard Runtime::metrics() const {
  return state_->metrics.read();
}
BorrowCell<Metrics>::WriteGuard Runtime::metrics_mut() const {
  return state_->metrics.write();
}

} // namespace orvel::rt
