/*
 * Exercises the runtime, with JIT disabled and an interpreter, on functions built directly as
 * bytecode with FunctionBuilder. Most tests go through run, which registers the functions, looks
 * up the entry and calls it at top level, and turns every failure into its message text. The tests
 * cover coverage and call metrics, failures that stay pending after a failed assert, error causes
 * and kinds, places read and written through several projections, operator semantics, interface
 * method slots, and the caching of tuple and array types.
 */
#include "rt/runtime.h"

#include <gtest/gtest.h>

#include "interp/interp.h"
#include "rt/convert.h"
#include "rt/host_table.h"
#include "rt_builder.h"
#include "stdlib/signatures.h"

namespace orvel::rt {
namespace {

using namespace testing;
using ast::Binop;
using bc::AllocKind;
using bc::AllocLoc;
using wasm::Val;

// Builds an interpreter runtime with JIT disabled over `tcx`, which is empty unless a test passes
// one.
Runtime make_runtime(tir::Tcx tcx = tir::Tcx::new_(0)) {
  auto rt = Runtime::new_(std::move(tcx), /*disable_jit=*/true, make_interpreter());
  if (!rt) ADD_FAILURE() << rt.error().message;
  return std::move(*rt);
}

// Registers `functions` and calls `main`; the error message or the value.
std::expected<Val, std::string> run(const Runtime& rt, std::vector<bc::Function> functions,
                                    const char* entry = "main") {
  bc::Program program{std::move(functions)};
  // Registration, lookup and the call each return early with their error message, so the caller
  // sees only the first stage that failed.
  if (auto ok = rt.register_(std::move(program)); !ok) return std::unexpected(ok.error().message);
  auto main = rt.function(Symbol::new_(entry));
  if (!main) return std::unexpected(main.error().message);
  // A top-level call takes no arguments, unlike rt.call, which takes the unit value first.
  auto result = rt.call_toplevel(*main, {});
  if (!result) return std::unexpected(result.error().message);
  return *result;
}

std::expected<Val, std::string> run(bc::Function main) {
  // Each call gets a fresh runtime, so metrics stay out of reach; tests that inspect metrics keep
  // their own Runtime.
  return run(make_runtime(), {std::move(main)});
}

Type fn_type(std::vector<Type> inputs, Type output) {
  return Type::func(std::move(inputs), output);
}

TEST(Runtime, ReturnOfAConstantRecordsOneLocation) {
  Runtime rt = make_runtime();
  auto result = run(rt, {FunctionBuilder("main", {}, Type::int_()).ret(int_(5)).finish()});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->i32(), 5);
  // A main that only returns a constant covers a single location, and the top-level call itself
  // records nothing in `calls`.
  EXPECT_EQ(rt.metrics()->coverage.at(Symbol::main()).count(), 1u);
  EXPECT_TRUE(rt.metrics()->calls.empty());
}

TEST(Runtime, AFailingStepEndsTheBlocksCoverage) {
  Runtime rt = make_runtime();
  FunctionBuilder f("main", {}, Type::int_());
  auto x = f.local(Type::int_()), y = f.local(Type::int_());
  // x = 1 succeeds and the division by zero fails, so x = 2 and the return never run; the count of
  // 2 shows that coverage stops at the failing step.
  f.assign(x, {int_(1)}).assign(y, binop(Binop::Div, op(x), int_(0))).assign(x, {int_(2)});
  auto result = run(rt, {f.ret(op(x)).finish()});
  ASSERT_FALSE(result);
  EXPECT_EQ(rt.metrics()->coverage.at(Symbol::main()).count(), 2u);
}

TEST(Runtime, UnknownFunction) {
  EXPECT_EQ(make_runtime().function(Symbol::new_("foo")).error().message,
            "attempted to access unknown function: foo");
}

TEST(Runtime, FailedAssertStaysPendingForLaterCalls) {
  Runtime rt = make_runtime();
  FunctionBuilder main("main", {}, Type::unit());
  auto r = main.local(Type::unit());
  main.assign(r, call(func("assert",
                           fn_type({Type::bool_(), Type::string(), Type::int_()}, Type::unit())),
                      {flag(false), text("2 < 1"), int_(7)}))
      .ret(op(r));
  auto ok = FunctionBuilder("ok", {}, Type::int_()).ret(int_(1)).finish();
  const char* expected = "function panicked with error: assertion `2 < 1` failed on line 7";
  EXPECT_EQ(run(rt, {main.finish(), std::move(ok)}).error(), expected);
  // `ok` would return 1, but the failure left pending by main's assert is reported instead, the
  // same as for main.
  auto second = rt.call_toplevel(*rt.function(Symbol::new_("ok")), {});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, expected);
}

// A function whose every call fails with an error that has causes.
struct FailingFunc final : WasmFunc {
  // Source and runtime types are the same, with the unit parameter that host-style functions take
  // first.
  Type src_type() const override { return rt_type(); }
  Type rt_type() const override { return Type::func({Type::unit()}, Type::int_()); }
  Result<Val> call(const Runtime&, wasm::Caller&, std::span<const Val>) const override {
    return std::unexpected(wasm::Error("disk on fire", {"smoke", "heat"}));
  }
};

TEST(Runtime, TopLevelErrorKeepsItsCauses) {
  Runtime rt = make_runtime();
  Symbol name = Symbol::new_("failing");
  // Adds the function directly, without a bytecode program.
  ASSERT_TRUE(rt.register_function(name, std::make_shared<FailingFunc>()));
  auto result = rt.call_toplevel(*rt.function(name), {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "disk on fire");
  EXPECT_EQ(result.error().causes, (std::vector<std::string>{"smoke", "heat"}));
}

// A program that must fail: `name` labels assertion output and `message` is the exact expected
// error text.
struct ErrorCase {
  const char* name;
  bc::Function main;
  const char* message;
};

std::vector<ErrorCase> error_cases() {
  std::vector<ErrorCase> cases;
  {
    FunctionBuilder f("main", {}, Type::int_());
    auto x = f.local(Type::int_());
    f.ret(op(x));
    // x is returned without ever being assigned.
    cases.push_back({"missing local", f.finish(), "ICE: missing local: x2"});
  }
  {
    FunctionBuilder f("main", {}, Type::int_());
    auto t = f.local(Type::bool_());
    auto yes = f.block(), no = f.block();
    // The bool local holds 2, so the branch fails when it reads its condition.
    f.assign(t, {int_(2)}).branch(op(t), yes, no).ret(int_(1), yes).ret(int_(0), no);
    cases.push_back({"condition 2", f.finish(), "bool should be 0 or 1"});
  }
  // The same index of -1 is tried on a heap array and on a stack array.
  for (auto loc : {AllocLoc::Heap, AllocLoc::Stack}) {
    FunctionBuilder f("main", {}, Type::int_());
    auto a = f.local(Type::array(Type::int_()));
    f.assign(a, alloc(AllocKind::Array, loc, {int_(1), int_(2), int_(3)}))
        .ret(op(a.extend_projection({bc::ProjectionElem::array_index(int_(-1), Type::int_())},
                                    Type::int_())));
    cases.push_back({"negative index", f.finish(), "negative array index"});
  }
  // Past the end, read or written, on the heap or the stack: the user's
  // mistake, never an internal error.
  for (auto loc : {AllocLoc::Heap, AllocLoc::Stack})
    for (bool write : {false, true}) {
      FunctionBuilder f("main", {}, Type::int_());
      auto a = f.local(Type::array(Type::int_()));
      auto past_end = a.extend_projection({bc::ProjectionElem::array_index(int_(3), Type::int_())},
                                          Type::int_());
      f.assign(a, alloc(AllocKind::Array, loc, {int_(1), int_(2), int_(3)}));
      // The write case stores through past_end and returns 0, while the read case returns the
      // element, so both directions are checked.
      if (write) f.assign(past_end, {int_(4)});
      f.ret(write ? int_(0) : op(past_end));
      cases.push_back({"index past the end", f.finish(), "wasm trap: out of bounds array access"});
    }
  // The first of two projections fails: the second is never read.
  for (auto loc : {AllocLoc::Heap, AllocLoc::Stack}) {
    FunctionBuilder f("main", {}, Type::int_());
    Type pair = Type::tuple({Type::int_(), Type::int_()});
    auto t = f.local(pair), a = f.local(Type::array(pair));
    // The pair always lives on the heap; only the array's location varies. The array has one
    // element, so index 1 fails before field 0 is reached.
    f.assign(t, alloc(AllocKind::Tuple, AllocLoc::Heap, {int_(1), int_(2)}))
        .assign(a, alloc(AllocKind::Array, loc, {op(t)}))
        .ret(op(a.extend_projection({bc::ProjectionElem::array_index(int_(1), pair),
                                     bc::ProjectionElem::field(0, Type::int_())},
                                    Type::int_())));
    cases.push_back(
        {"index past the end under a field", f.finish(), "wasm trap: out of bounds array access"});
  }
  {
    FunctionBuilder f("main", {}, Type::int_());
    auto t = f.local(Type::tuple({Type::int_(), Type::int_()}));
    // The tuple has two fields, so field 2 is out of range; on the stack this reports an internal
    // error, not a trap.
    f.assign(t, alloc(AllocKind::Tuple, AllocLoc::Stack, {int_(1), int_(2)}))
        .ret(op(t.extend_projection({bc::ProjectionElem::field(2, Type::int_())}, Type::int_())));
    cases.push_back(
        {"stack field past the end", f.finish(), "ICE: invalid field 2 for local idx 0"});
  }
  // Calls of values that are not closures.
  struct Callee {
    const char* name;
    Type ty;
    bc::Rvalue value;
    const char* message;
  };
  Type int_pair = Type::tuple({Type::int_(), Type::int_()});
  // Each value is stored in c and then called with 3, and the expected message depends on which
  // value it is.
  Callee callees[] = {
      {"call of an int", Type::int_(), {int_(1)}, "ICE: not an anyref"},
      {"call of the unit value", Type::unit(), alloc(AllocKind::Tuple, AllocLoc::Heap, {}),
       "struct has no field 0"},
      {"call of a pair of ints", int_pair,
       alloc(AllocKind::Tuple, AllocLoc::Heap, {int_(1), int_(2)}), "ICE: not a funcref"},
  };
  for (auto& callee : callees) {
    FunctionBuilder f("main", {}, Type::int_());
    auto c = f.local(callee.ty);
    auto x = f.local(Type::int_());
    f.assign(c, std::move(callee.value)).assign(x, call(op(c), {int_(3)})).ret(op(x));
    cases.push_back({callee.name, f.finish(), callee.message});
  }
  // Division and remainder both trap on a zero divisor.
  for (auto o : {Binop::Div, Binop::Rem}) {
    FunctionBuilder f("main", {}, Type::int_());
    auto x = f.local(Type::int_());
    f.assign(x, binop(o, int_(1), int_(0))).ret(op(x));
    cases.push_back({"division by zero", f.finish(), "wasm trap: integer divide by zero"});
  }
  {
    FunctionBuilder f("main", {}, Type::int_());
    auto a = f.local(Type::array(Type::int_()));
    // copy is given a count of -1, which ends in a panic that names the length.
    f.assign(a, copy(int_(0), int_(-1))).ret(int_(0));
    cases.push_back({"negative copy count", f.finish(),
                     "function panicked with error: negative array length: -1"});
  }
  return cases;
}

// The kind of error that a message of these cases reads as.
wasm::ErrorKind kind_read(std::string_view message) {
  // Messages without one of the three prefixes, such as "bool should be 0 or 1" or "struct has no
  // field 0", count as host errors.
  if (message.starts_with("ICE: ")) return wasm::ErrorKind::Internal;
  if (message.starts_with("wasm trap: ")) return wasm::ErrorKind::Trap;
  if (message.starts_with(kPanicked)) return wasm::ErrorKind::Panic;
  return wasm::ErrorKind::Host;
}

// Each error reaches the top-level call with its text, and the engine's
// caller with the kind its text names.
TEST(Interpreter, ErrorsOfTheProgram) {
  for (auto& c : error_cases()) {
    Runtime rt = make_runtime();
    // main is copied before run moves it, so a second runtime can register the same function and
    // call it through the engine.
    bc::Function main = c.main;
    auto result = run(rt, {std::move(c.main)});
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), c.message) << c.name;
    Runtime again = make_runtime();
    ASSERT_TRUE(again.register_(bc::Program{{std::move(main)}})) << c.name;
    auto store = again.store_mut();
    // The engine call passes the unit value first and returns an error that carries a kind as well
    // as a message.
    auto called =
        again.call(*store, *again.function(Symbol::main()), std::vector<Val>{again.unit()});
    ASSERT_FALSE(called) << c.name;
    EXPECT_EQ(called.error().message, c.message) << c.name;
    // The kind must match the one that the message's prefix names, as kind_read decides.
    EXPECT_EQ(called.error().kind, kind_read(c.message)) << c.name;
  }
}

TEST(Interpreter, StackTupleWrittenThroughAField) {
  FunctionBuilder f("main", {}, Type::int_());
  Type pair = Type::tuple({Type::int_(), Type::int_()});
  auto t = f.local(pair);
  // Field 1 of t, used both as the target of the write and as the returned value.
  auto second = t.extend_projection({bc::ProjectionElem::field(1, Type::int_())}, Type::int_());
  // The pair starts as (1, 2); writing 5 through field 1 must change what the same place reads
  // back.
  f.assign(t, alloc(AllocKind::Tuple, AllocLoc::Stack, {int_(1), int_(2)}))
      .assign(second, {int_(5)})
      .ret(op(second));
  auto result = run(f.finish());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->i32(), 5);
}

// a[0].1 := a[0].1 * 10, a branch on b.0 and a return of a[0].1, for an
// array `a` of heap pairs on the heap or the stack.
TEST(Interpreter, PlacesReadAndWrittenThroughSeveralProjections) {
  for (auto loc : {AllocLoc::Heap, AllocLoc::Stack}) {
    FunctionBuilder f("main", {}, Type::int_());
    Type pair = Type::tuple({Type::int_(), Type::int_()}), flag_box = Type::tuple({Type::bool_()});
    auto t = f.local(pair), a = f.local(Type::array(pair)), b = f.local(flag_box);
    auto second = a.extend_projection({bc::ProjectionElem::array_index(int_(0), pair),
                                       bc::ProjectionElem::field(1, Type::int_())},
                                      Type::int_());
    auto yes = f.block(), no = f.block();
    // a[0] is the heap pair (1, 2), so its field 1 becomes 2 * 10 = 20; b.0 is true, so the yes
    // block returns 20.
    f.assign(t, alloc(AllocKind::Tuple, AllocLoc::Heap, {int_(1), int_(2)}))
        .assign(a, alloc(AllocKind::Array, loc, {op(t)}))
        .assign(second, binop(Binop::Mul, op(second), int_(10)))
        .assign(b, alloc(AllocKind::Tuple, loc, {flag(true)}))
        .branch(
            op(b.extend_projection({bc::ProjectionElem::field(0, Type::bool_())}, Type::bool_())),
            yes, no)
        .ret(op(second), yes)
        .ret(int_(0), no);
    auto result = run(f.finish());
    ASSERT_TRUE(result) << result.error();
    // The location is printed, so a failure shows whether the heap or the stack array went wrong.
    EXPECT_EQ(result->i32(), 20) << bc::name(loc);
  }
}

TEST(Interpreter, AndEvaluatesBothOperands) {
  Runtime rt = make_runtime();
  FunctionBuilder side("side", {}, Type::bool_());
  auto unit = side.local(Type::unit());
  side.assign(unit, call(func("print", fn_type({Type::string()}, Type::unit())), {text("side")}))
      .ret(flag(true));
  FunctionBuilder main("main", {}, Type::bool_());
  auto b = main.local(Type::bool_()), r = main.local(Type::bool_());
  // side runs in its own statement before the And, so it prints "side" whatever And does; false
  // And true then gives 0.
  main.assign(b, call(func("side", fn_type({}, Type::bool_())), {}))
      .assign(r, binop(Binop::And, flag(false), op(b)))
      .ret(op(r));
  ::testing::internal::CaptureStdout();
  auto result = run(rt, {side.finish(), main.finish()});
  // stdout is flushed before the capture is read, so buffered output from print is included.
  std::fflush(stdout);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "side");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->i32(), 0);
}

TEST(Interpreter, StringsCompareByBytesAndConcatenate) {
  FunctionBuilder f("main", {}, Type::int_());
  auto s = f.local(Type::string()), eq = f.local(Type::bool_()), ne = f.local(Type::bool_());
  auto yes = f.block(), no = f.block();
  // "ab" joined with "c" equals "abc", so eq is true and the yes block returns ne, which is 0; a
  // result of 7 would mean the equality failed.
  f.assign(s, binop(Binop::Concat, text("ab"), text("c")))
      .assign(eq, binop(Binop::Eq, op(s), text("abc")))
      .assign(ne, binop(Binop::Neq, op(s), text("abc")))
      .branch(op(eq), yes, no)
      .ret(op(ne), yes)
      .ret(int_(7), no);
  auto result = run(f.finish());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->i32(), 0);
}

// interface Shape { fn area(Self) -> int; fn name(Self) -> int; }, whose
// impl for S defines name before area.
tir::Tcx shape_tcx() {
  // The impls entry lists name before area, while the method table lists area then name, the
  // interface's order.
  tir::Tcx tcx = tir::Tcx::new_(0);
  auto S = Symbol::new_("S"), Shape = Symbol::new_("Shape");
  tcx.globals.structs[S] = {};
  auto sig = [](const char* name) {
    return ast::MethodSig{{{}, Symbol::new_(name)}, Type::func({Type::self_()}, Type::int_())};
  };
  tcx.globals.interfaces[Shape] = {sig("area"), sig("name")};
  tcx.globals.impls[{Shape, S}] = {Symbol::new_("S__Shape__name"), Symbol::new_("S__Shape__area")};
  tcx.globals.method_tables[{Shape, S}] = {Symbol::new_("S__Shape__area"),
                                           Symbol::new_("S__Shape__name")};
  return tcx;
}

TEST(Interpreter, MethodSlotsFollowTheInterfaceOrder) {
  Runtime rt = make_runtime(shape_tcx());
  Type S = Type::struct_(Symbol::new_("S")), Shape = Type::interface(Symbol::new_("Shape"));
  auto name = FunctionBuilder("S__Shape__name", {S}, Type::int_()).ret(int_(2)).finish();
  auto area = FunctionBuilder("S__Shape__area", {S}, Type::int_()).ret(int_(1)).finish();
  FunctionBuilder main("main", {}, Type::int_());
  auto s = main.local(S), i = main.local(Shape), j = main.local(Shape),
       r = main.local(Type::int_());
  main.assign(s, alloc(AllocKind::Struct, AllocLoc::Heap, {}))
      .assign(i, {bc::Rvalue::Cast{op(s), Shape}})
      .assign(j, {bc::Rvalue::Cast{op(s), Shape}})
      .assign(r, {bc::Rvalue::MethodCall{op(i), 0, {}}})
      .ret(op(r));
  auto result = run(rt, {std::move(name), std::move(area), main.finish()});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->i32(), 1);

  auto store = rt.store_mut();
  // Asking twice for the Shape table of S must return the same reference, so the table is built
  // once and reused.
  auto first = rt.interface_table(*store, Symbol::new_("Shape"), Symbol::new_("S"));
  auto again = rt.interface_table(*store, Symbol::new_("Shape"), Symbol::new_("S"));
  ASSERT_TRUE(first && again);
  EXPECT_EQ(first->anyref(), again->anyref());
}

TEST(Runtime, TupleTypesAreCachedByFieldTypes) {
  Runtime rt = make_runtime();
  auto store = rt.store_mut();
  auto tuple = [&](std::vector<Val> values) {
    // The struct type of the value that alloc_tuple produces.
    return wasm::as_struct(*rt.alloc_tuple(*store, values)->anyref())->type();
  };
  auto s = *new_text(*store, "x");
  // An empty tuple is the unit value itself.
  EXPECT_EQ(rt.alloc_tuple(*store, {})->anyref(), rt.unit().anyref());
  // Tuples with the same field kinds share a type whatever their values, here an i32 and a text
  // field.
  EXPECT_EQ(tuple({Val::i32(1), s}), tuple({Val::i32(2), s}));
  // Field order matters: (i32, f32) and (f32, i32) get different types.
  EXPECT_NE(tuple({Val::i32(1), Val::f32(1)}), tuple({Val::f32(1), Val::i32(1)}));
  Val array = *rt.alloc_array(*store, std::vector<Val>{Val::i32(1)}, wasm::ValType::i32());
  // Reference fields are told apart by kind: a field holding unit and a field holding an array
  // give different types.
  EXPECT_NE(tuple({rt.unit()}), tuple({array}));
  // The longest tuple whose field kinds pack into one key, and one longer.
  std::vector<Val> packed(21, Val::i32(0)), wide(22, Val::i32(0));
  // The 21-field tuple and the 22-field tuple get different types, and the 22-field tuple still
  // gets the same type each time.
  EXPECT_NE(tuple(packed), tuple(wide));
  EXPECT_EQ(tuple(wide), tuple(wide));
  std::vector<Val> many(10001, Val::i32(0));
  // A tuple of 10001 fields is refused with an error rather than allocated.
  EXPECT_EQ(rt.alloc_tuple(*store, many).error().message, "Tuple has too many fields");
}

TEST(Runtime, ArrayElementTypesAreAbstract) {
  Runtime rt = make_runtime();
  auto store = rt.store_mut();
  auto element = [&](Val v) {
    auto array = rt.alloc_array(*store, std::vector<Val>{v}, wasm::ValType::i32());
    // The element type is passed as i32, yet a reference element gets an abstract reference type
    // by its kind.
    return wasm::as_array(*array->anyref())->type()->element().storage.type;
  };
  Val closure = *rt.alloc_tuple(*store, std::vector<Val>{rt.unit(), rt.unit()});
  Val array = *rt.alloc_array(*store, {}, wasm::ValType::f32());
  // A closure value is a tuple, so it gives a struct reference; an array gives an array reference
  // and a text gives an extern reference.
  EXPECT_EQ(element(closure), REFSTRUCT);
  EXPECT_EQ(element(array), REFARRAY);
  EXPECT_EQ(element(*new_text(*store, "s")), REFEXTERN);
  // The empty array has no element to go by, so it keeps the f32 element type it was given.
  EXPECT_EQ(wasm::as_array(*array.anyref())->type()->element().storage.type, wasm::ValType::f32());
}

TEST(Metrics, RegisterCallIsTrueAtTheSecondCallOnly) {
  Metrics metrics;
  auto f = Symbol::new_("f");
  std::vector<bool> seen;
  // Four calls of the same symbol, recording what register_call returns each time.
  for (int i = 0; i < 4; ++i)
    seen.push_back(metrics.register_call(f));
  // Only the second call of f returns true; the first call and every call after the second return
  // false.
  EXPECT_EQ(seen, (std::vector<bool>{false, true, false, false}));
}

} // namespace
} // namespace orvel::rt
