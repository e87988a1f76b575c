#include "engine_fixture.h"

#include <cmath>
#include <limits>

namespace orvel::wasm::testing {
namespace {

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

struct BinCase {
  Op op;
  int32_t a, b;
  std::string expect; // the result's debug form or the trap message
};

// Each operator runs on two locals and on a local and a constant (the
// translator's immediate forms).
class I32Ops : public EngineFixture, public ::testing::WithParamInterface<BinCase> {};

TEST_P(I32Ops, LocalsAndImmediates) {
  const BinCase& c = GetParam();
  Encoder e;
  uint32_t t = e.func_type(std::vector{I32, I32}, std::vector{I32});
  uint32_t ss = add_func(e, t, {}, [&](Sink& s) {
    s.local_get(0);
    s.local_get(1);
    s.op(c.op);
  });
  uint32_t si = add_func(e, t, {}, [&](Sink& s) {
    s.local_get(0);
    s.i32_const(c.b);
    s.op(c.op);
  });
  e.export_("ss", ExternKind::Func, ss);
  e.export_("si", ExternKind::Func, si);
  load(e);
  EXPECT_EQ(call_text("m", "ss", {Val::i32(c.a), Val::i32(c.b)}), c.expect);
  EXPECT_EQ(call_text("m", "si", {Val::i32(c.a), Val::i32(0)}), c.expect);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, I32Ops,
    ::testing::Values(
        BinCase{Op::I32Add, kMax, 1, "i32(-2147483648)"},
        BinCase{Op::I32Sub, kMin, 1, "i32(2147483647)"},
        BinCase{Op::I32Mul, 65536, 65536, "i32(0)"}, BinCase{Op::I32DivS, -7, 2, "i32(-3)"},
        BinCase{Op::I32DivS, 1, 0, "trap: DivByZero"},
        BinCase{Op::I32DivS, kMin, -1, "trap: IntOverflow"},
        BinCase{Op::I32DivU, -1, 2, "i32(2147483647)"},
        BinCase{Op::I32DivU, 1, 0, "trap: DivByZero"}, BinCase{Op::I32RemS, -7, 2, "i32(-1)"},
        BinCase{Op::I32RemS, kMin, -1, "i32(0)"}, BinCase{Op::I32RemS, 1, 0, "trap: DivByZero"},
        BinCase{Op::I32RemU, -1, 10, "i32(5)"}, BinCase{Op::I32RemU, 1, 0, "trap: DivByZero"},
        BinCase{Op::I32And, 12, 10, "i32(8)"}, BinCase{Op::I32Or, 12, 10, "i32(14)"},
        BinCase{Op::I32Xor, 12, 10, "i32(6)"}, BinCase{Op::I32Shl, 1, 33, "i32(2)"},
        BinCase{Op::I32ShrS, -8, 1, "i32(-4)"}, BinCase{Op::I32ShrU, -8, 1, "i32(2147483644)"},
        BinCase{Op::I32Rotl, kMin, 1, "i32(1)"}, BinCase{Op::I32Rotr, 1, 1, "i32(-2147483648)"},
        BinCase{Op::I32Eq, 3, 3, "i32(1)"}, BinCase{Op::I32Ne, 3, 3, "i32(0)"},
        BinCase{Op::I32LtS, -1, 0, "i32(1)"}, BinCase{Op::I32LtU, -1, 0, "i32(0)"},
        BinCase{Op::I32GtS, -1, 0, "i32(0)"}, BinCase{Op::I32GtU, -1, 0, "i32(1)"},
        BinCase{Op::I32LeS, 2, 2, "i32(1)"}, BinCase{Op::I32LeU, 3, 2, "i32(0)"},
        BinCase{Op::I32GeS, kMin, kMax, "i32(0)"}, BinCase{Op::I32GeU, kMin, kMax, "i32(1)"}));

struct UnCase {
  Op op;
  int32_t a;
  std::string expect;
};

class I32Unary : public EngineFixture, public ::testing::WithParamInterface<UnCase> {};

TEST_P(I32Unary, Local) {
  const UnCase& c = GetParam();
  Encoder e;
  uint32_t t = e.func_type(std::vector{I32}, std::vector{I32});
  uint32_t f = add_func(e, t, {}, [&](Sink& s) {
    s.local_get(0);
    s.op(c.op);
  });
  e.export_("f", ExternKind::Func, f);
  load(e);
  EXPECT_EQ(call_text("m", "f", {Val::i32(c.a)}), c.expect);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, I32Unary,
    ::testing::Values(UnCase{Op::I32Eqz, 0, "i32(1)"}, UnCase{Op::I32Eqz, 5, "i32(0)"},
                      UnCase{Op::I32Clz, 1, "i32(31)"}, UnCase{Op::I32Clz, 0, "i32(32)"},
                      UnCase{Op::I32Ctz, 8, "i32(3)"}, UnCase{Op::I32Popcnt, -1, "i32(32)"},
                      UnCase{Op::I32Extend8S, 0xFF, "i32(-1)"},
                      UnCase{Op::I32Extend16S, 0x8000, "i32(-32768)"}));

struct FloatCase {
  Op op;
  float a, b;
  std::string expect;
};

class F32Ops : public EngineFixture, public ::testing::WithParamInterface<FloatCase> {};

// Binary operators take a and b; unary ones a; conversions from i32 take a
// as an integer.
TEST_P(F32Ops, Locals) {
  const FloatCase& c = GetParam();
  const OpInfo& info = wasm::info(c.op);
  bool from_int = info.sig == Sig::I_F;
  bool binary = info.sig == Sig::FF_F || info.sig == Sig::FF_I;
  ValType in = from_int ? I32 : F32;
  ValType out = info.sig == Sig::FF_I || info.sig == Sig::F_I ? I32 : F32;
  Encoder e;
  uint32_t t = e.func_type(std::vector{in, F32}, std::vector{out});
  uint32_t f = add_func(e, t, {}, [&](Sink& s) {
    s.local_get(0);
    if (binary) s.local_get(1);
    s.op(c.op);
  });
  e.export_("f", ExternKind::Func, f);
  load(e);
  Val a = from_int ? Val::i32(int32_t(c.a)) : Val::f32(c.a);
  EXPECT_EQ(call_text("m", "f", {a, Val::f32(c.b)}), c.expect);
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Cases, F32Ops,
    ::testing::Values(
        FloatCase{Op::F32Add, 0.5f, 0.25f, "f32(0.75)"}, FloatCase{Op::F32Sub, 1, 3, "f32(-2)"},
        FloatCase{Op::F32Mul, 1.5f, 2, "f32(3)"}, FloatCase{Op::F32Div, 1, 0, "f32(inf)"},
        FloatCase{Op::F32Div, 0, 0, "f32(nan)"}, FloatCase{Op::F32Min, -0.0f, 0.0f, "f32(-0)"},
        FloatCase{Op::F32Max, -0.0f, 0.0f, "f32(0)"}, FloatCase{Op::F32Min, kNaN, 1, "f32(nan)"},
        FloatCase{Op::F32Copysign, 2, -1, "f32(-2)"}, FloatCase{Op::F32Eq, kNaN, kNaN, "i32(0)"},
        FloatCase{Op::F32Ne, kNaN, kNaN, "i32(1)"}, FloatCase{Op::F32Lt, -kInf, 0, "i32(1)"},
        FloatCase{Op::F32Ge, 1, 1, "i32(1)"}, FloatCase{Op::F32Nearest, 2.5f, 0, "f32(2)"},
        FloatCase{Op::F32Trunc, -1.75f, 0, "f32(-1)"}, FloatCase{Op::F32Sqrt, 9, 0, "f32(3)"},
        FloatCase{Op::F32Neg, 1, 0, "f32(-1)"}, FloatCase{Op::F32ConvertI32S, -3, 0, "f32(-3)"},
        FloatCase{Op::F32ConvertI32U, -1, 0, "f32(4294967300)"},
        FloatCase{Op::I32TruncF32S, -1.9f, 0, "i32(-1)"},
        FloatCase{Op::I32TruncF32S, kNaN, 0, "trap: BadConversion"},
        FloatCase{Op::I32TruncF32S, 2147483648.0f, 0, "trap: IntOverflow"},
        FloatCase{Op::I32TruncF32U, -1, 0, "trap: IntOverflow"}));

struct CompareCase {
  Op op;
  int32_t a, b;
  bool holds;      // a op b
  bool step_holds; // (a + 1) op b
};

// A compare feeding an if, and a compare of a just-incremented local feeding
// a br_if, each against a local and a constant (the fused forms).
class FusedCompares : public EngineFixture, public ::testing::WithParamInterface<CompareCase> {};

TEST_P(FusedCompares, IfAndStepBranch) {
  const CompareCase& c = GetParam();
  Encoder e;
  uint32_t t = e.func_type(std::vector{I32, I32}, std::vector{I32});
  auto operand = [&](Sink& s, bool imm) { imm ? s.i32_const(c.b) : s.local_get(1); };
  // a op b ? 1 : 0
  auto if_ = [&](bool imm) {
    return add_func(e, t, {}, [&](Sink& s) {
      s.local_get(0);
      operand(s, imm);
      s.op(c.op);
      s.if_(I32);
      s.i32_const(1);
      s.else_();
      s.i32_const(0);
      s.end();
    });
  };
  // a += 1; leaves a when (a op b), else a + 100.
  auto step = [&](bool imm) {
    return add_func(e, t, {}, [&](Sink& s) {
      s.block({});
      s.local_get(0);
      s.i32_const(1);
      s.op(Op::I32Add);
      s.local_tee(0);
      operand(s, imm);
      s.op(c.op);
      s.br_if(0);
      s.local_get(0);
      s.i32_const(100);
      s.op(Op::I32Add);
      s.local_set(0);
      s.end();
      s.local_get(0);
    });
  };
  e.export_("if_ss", ExternKind::Func, if_(false));
  e.export_("if_si", ExternKind::Func, if_(true));
  e.export_("step_ss", ExternKind::Func, step(false));
  e.export_("step_si", ExternKind::Func, step(true));
  load(e);
  std::vector<Val> args{Val::i32(c.a), Val::i32(c.b)};
  std::string holds = c.holds ? "i32(1)" : "i32(0)";
  int32_t stepped = int32_t(uint32_t(c.a) + 1);
  std::string after = Val::i32(c.step_holds ? stepped : stepped + 100).debug();
  EXPECT_EQ(call_text("m", "if_ss", args), holds);
  EXPECT_EQ(call_text("m", "if_si", args), holds);
  EXPECT_EQ(call_text("m", "step_ss", args), after);
  EXPECT_EQ(call_text("m", "step_si", args), after);
}

// Against (kMax, 0), a + 1 wraps to kMin; against (4, 5) it reaches b.
INSTANTIATE_TEST_SUITE_P(
    Cases, FusedCompares,
    ::testing::Values(
        CompareCase{Op::I32Eq, kMax, 0, false, false}, CompareCase{Op::I32Ne, kMax, 0, true, true},
        CompareCase{Op::I32LtS, kMax, 0, false, true},
        CompareCase{Op::I32LtU, kMax, 0, false, false},
        CompareCase{Op::I32GtS, kMax, 0, true, false}, CompareCase{Op::I32GtU, kMax, 0, true, true},
        CompareCase{Op::I32LeS, kMax, 0, false, true},
        CompareCase{Op::I32LeU, kMax, 0, false, false},
        CompareCase{Op::I32GeS, kMax, 0, true, false}, CompareCase{Op::I32GeU, kMax, 0, true, true},
        CompareCase{Op::I32Eq, 4, 5, false, true}, CompareCase{Op::I32Ne, 4, 5, true, false},
        CompareCase{Op::I32LtS, 4, 5, true, false}, CompareCase{Op::I32LtU, 4, 5, true, false},
        CompareCase{Op::I32GtS, 4, 5, false, false}, CompareCase{Op::I32GtU, 4, 5, false, false},
        CompareCase{Op::I32LeS, 4, 5, true, true}, CompareCase{Op::I32LeU, 4, 5, true, true},
        CompareCase{Op::I32GeS, 4, 5, false, true}, CompareCase{Op::I32GeU, 4, 5, false, true}));

class Control : public EngineFixture {};

// sum(n) = n + (n-1) + ... + 1 with a loop, br_if and locals.
TEST_F(Control, LoopWithBranches) {
  Encoder e;
  uint32_t t = e.func_type(std::vector{I32}, std::vector{I32});
  uint32_t f = add_func(e, t, {I32}, [](Sink& s) {
    s.block({});
    s.loop({});
    s.local_get(0);
    s.op(Op::I32Eqz);
    s.br_if(1);
    s.local_get(1);
    s.local_get(0);
    s.op(Op::I32Add);
    s.local_set(1);
    s.local_get(0);
    s.i32_const(1);
    s.op(Op::I32Sub);
    s.local_set(0);
    s.br(0);
    s.end();
    s.end();
    s.local_get(1);
  });
  e.export_("sum", ExternKind::Func, f);
  load(e);
  EXPECT_EQ(call_text("m", "sum", {Val::i32(100)}), "i32(5050)");
  EXPECT_EQ(call_text("m", "sum", {Val::i32(0)}), "i32(0)");
}

// While loops as the code generator shapes them: the test heads the loop and
// the back edge is a br; the loop is left from an else arm or by a br_if on
// the inverse test (and the step is written as a subtraction there).
TEST_F(Control, WhileLoops) {
  Encoder e;
  uint32_t t = e.func_type(std::vector{I32}, std::vector{I32});
  // i = 0; while (i < n) { acc += i; i += 1 }; acc
  auto sum_below = [&](bool if_else) {
    return add_func(e, t, {I32, I32}, [&](Sink& s) {
      s.block({});
      s.loop({});
      s.local_get(1);
      s.local_get(0);
      s.op(if_else ? Op::I32LtS : Op::I32GeS);
      if (if_else)
        s.if_({});
      else
        s.br_if(1);
      s.local_get(2);
      s.local_get(1);
      s.op(Op::I32Add);
      s.local_set(2);
      s.local_get(1);
      s.i32_const(if_else ? 1 : -1);
      s.op(if_else ? Op::I32Add : Op::I32Sub);
      s.local_set(1);
      s.br(if_else ? 1 : 0);
      if (if_else) {
        s.else_();
        s.br(2);
        s.end();
      }
      s.end();
      s.end();
      s.local_get(2);
    });
  };
  e.export_("if_else", ExternKind::Func, sum_below(true));
  e.export_("br_if", ExternKind::Func, sum_below(false));
  load(e);
  for (const char* name : {"if_else", "br_if"}) {
    EXPECT_EQ(call_text("m", name, {Val::i32(5)}), "i32(10)") << name;
    EXPECT_EQ(call_text("m", name, {Val::i32(-3)}), "i32(0)") << name;
  }
}

// Values carried by branches, arms with results, and a local.get whose local
// changes before the value is used.
TEST_F(Control, BranchValuesAndPendingLocals) {
  Encoder e;
  uint32_t t = e.func_type(std::vector{I32}, std::vector{I32});
  // block (result i32): 10 when x > 5 (br_if carries it), else x * 2.
  uint32_t carry = add_func(e, t, {}, [](Sink& s) {
    s.block(I32);
    s.i32_const(10);
    s.local_get(0);
    s.i32_const(5);
    s.op(Op::I32GtS);
    s.br_if(0);
    s.drop();
    s.local_get(0);
    s.i32_const(2);
    s.op(Op::I32Mul);
    s.end();
  });
  // if (result i32) with else: x < 0 ? -x : x.
  uint32_t abs = add_func(e, t, {}, [](Sink& s) {
    s.local_get(0);
    s.i32_const(0);
    s.op(Op::I32LtS);
    s.if_(I32);
    s.i32_const(0);
    s.local_get(0);
    s.op(Op::I32Sub);
    s.else_();
    s.local_get(0);
    s.end();
  });
  // old x, then x := x + 1, then old x - x: always -1.
  uint32_t pending = add_func(e, t, {}, [](Sink& s) {
    s.local_get(0);
    s.local_get(0);
    s.i32_const(1);
    s.op(Op::I32Add);
    s.local_set(0);
    s.local_get(0);
    s.op(Op::I32Sub);
  });
  // select(x, 7, x & 1) through local.tee; return from a nested block.
  uint32_t sel = add_func(e, t, {I32}, [](Sink& s) {
    s.block({});
    s.local_get(0);
    s.i32_const(7);
    s.local_get(0);
    s.i32_const(1);
    s.op(Op::I32And);
    s.local_tee(1);
    s.select();
    s.return_();
    s.end();
    s.unreachable();
  });
  // x >= 0 ? -x : x + 1, the negation leaving by a br to a return of a local.
  uint32_t jump_out = add_func(e, t, {I32}, [](Sink& s) {
    s.block({});
    s.local_get(0);
    s.op(Op::I32Clz);
    s.if_({});
    s.local_get(0);
    s.i32_const(-1);
    s.op(Op::I32Mul);
    s.local_set(1);
    s.br(1);
    s.end();
    s.local_get(0);
    s.i32_const(1);
    s.op(Op::I32Add);
    s.local_set(1);
    s.end();
    s.local_get(1);
  });
  e.export_("carry", ExternKind::Func, carry);
  e.export_("jump_out", ExternKind::Func, jump_out);
  e.export_("abs", ExternKind::Func, abs);
  e.export_("pending", ExternKind::Func, pending);
  e.export_("select", ExternKind::Func, sel);
  load(e);
  struct Case {
    const char* name;
    int32_t arg;
    const char* expect;
  } cases[] = {{"carry", 9, "i32(10)"}, {"carry", 3, "i32(6)"},     {"abs", -4, "i32(4)"},
               {"abs", 4, "i32(4)"},    {"pending", 41, "i32(-1)"}, {"select", 3, "i32(3)"},
               {"select", 4, "i32(7)"}, {"jump_out", 4, "i32(-4)"}, {"jump_out", -4, "i32(-3)"}};
  for (const Case& c : cases)
    EXPECT_EQ(call_text("m", c.name, {Val::i32(c.arg)}), c.expect) << c.name << "(" << c.arg << ")";
}

// Locals start at zero on every call, also those a call before left set
// where a path to a read skips their set.
TEST_F(Control, LocalsStartZeroed) {
  Encoder e;
  uint32_t t = e.func_type(std::vector{I32}, std::vector{I32});
  // if p { x := 5 } else { y := x + 1 }; y + x * 10
  uint32_t f = add_func(e, t, {I32, I32}, [](Sink& s) {
    s.local_get(0);
    s.if_({});
    s.i32_const(5);
    s.local_set(1);
    s.else_();
    s.local_get(1);
    s.i32_const(1);
    s.op(Op::I32Add);
    s.local_set(2);
    s.end();
    s.local_get(2);
    s.local_get(1);
    s.i32_const(10);
    s.op(Op::I32Mul);
    s.op(Op::I32Add);
  });
  e.export_("f", ExternKind::Func, f);
  load(e);
  for (int32_t p : {1, 0, 1})
    EXPECT_EQ(call_text("m", "f", {Val::i32(p)}), p ? "i32(50)" : "i32(1)") << p;
}

} // namespace
} // namespace orvel::wasm::testing
