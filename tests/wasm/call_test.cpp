#include "engine_fixture.h"
#include "samples.h"

#include "wasm/trap.h"

namespace orvel::wasm::testing {
namespace {

class Calls : public EngineFixture {};

// fib through direct recursion, and through a chain of call_ref.
TEST_F(Calls, RecursionDirectAndByReference) {
  Encoder e;
  uint32_t t = e.func_type(std::vector{I32}, std::vector{I32});
  uint32_t fib = add_func(e, t, {}, [](Sink& s) { samples::fib_body(s, 0); });
  uint32_t fib_ref = add_func(e, t, {}, [&](Sink& s) { samples::fib_body(s, 1, t); });
  e.declare(std::vector{fib_ref});
  e.export_("fib", ExternKind::Func, fib);
  e.export_("fib_ref", ExternKind::Func, fib_ref);
  load(e);
  EXPECT_EQ(call_text("m", "fib", {Val::i32(20)}), "i32(6765)");
  EXPECT_EQ(call_text("m", "fib_ref", {Val::i32(20)}), "i32(6765)");
}

// Unbounded recursion ends in a trap, and the store stays usable.
TEST_F(Calls, DeepRecursionTraps) {
  Encoder e;
  uint32_t t = e.func_type(std::vector{I32}, std::vector{I32});
  uint32_t f = add_func(e, t, {}, [](Sink& s) {
    s.local_get(0);
    s.i32_const(1);
    s.op(Op::I32Add);
    s.call(0);
  });
  uint32_t g = add_func(e, t, {}, [](Sink& s) { s.local_get(0); });
  e.export_("f", ExternKind::Func, f);
  e.export_("g", ExternKind::Func, g);
  load(e);
  EXPECT_EQ(call_text("m", "f", {Val::i32(0)}), "wasm trap: call stack exhausted");
  EXPECT_EQ(store.frame_top(), store.frames_begin());
  EXPECT_EQ(call_text("m", "g", {Val::i32(3)}), "i32(3)");
}

TEST_F(Calls, NullCallRefTraps) {
  Encoder e;
  uint32_t t = e.func_type(std::vector<ValType>{}, std::vector{I32});
  uint32_t f = add_func(e, t, {}, [&](Sink& s) {
    s.ref_null(HeapType::index(t));
    s.call_ref(t);
  });
  e.export_("f", ExternKind::Func, f);
  load(e);
  EXPECT_EQ(call_text("m", "f", {}), "wasm trap: null function reference");
}

TEST_F(Calls, ArgumentsAreChecked) {
  Encoder e;
  uint32_t t = e.func_type(std::vector{I32, kStructRef}, std::vector{I32});
  uint32_t f = add_func(e, t, {}, [](Sink& s) { s.local_get(0); });
  e.export_("f", ExternKind::Func, f);
  load(e);
  EXPECT_EQ(call_text("m", "f", {Val::i32(1)}), "function takes 2 arguments, given 1");
  EXPECT_EQ(call_text("m", "f", {Val::f32(1), Val::null_anyref()}),
            "argument 0 is f32(1), expected i32");
  EXPECT_EQ(call_text("m", "f", {Val::i32(1), Val::null_externref()}),
            "argument 1 is externref(null), expected (ref null struct)");
  EXPECT_EQ(call_text("m", "f", {Val::i32(1), Val::null_anyref()}), "i32(1)");
}

// Host values have no i64: such functions are refused, not misread.
TEST_F(Calls, NoHostValuesForI64) {
  Encoder e;
  uint32_t t = e.func_type(std::vector<ValType>{}, std::vector{ValType::i64()});
  uint32_t f = add_func(e, t, {ValType::i64()}, [](Sink& s) { s.local_get(0); });
  e.export_("f", ExternKind::Func, f);
  load(e);
  EXPECT_EQ(call_text("m", "f", {}), "the host cannot call a function with i64 or f64 values");
  EXPECT_EQ(linker.define("host", "g", func_type({ValType::i64()}, {}), nullptr).error().message,
            "`host::g` takes or returns i64 or f64 values");
}

} // namespace
} // namespace orvel::wasm::testing
