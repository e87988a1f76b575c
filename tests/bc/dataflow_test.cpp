/*
 * Tests the dataflow framework and the two passes built on it. `CountingAnalysis` records the
 * order in which the fixpoint worklist visits locations. `ConstAnalysis` and `const_prop` are
 * checked on small functions from `FunctionBuilder`: the helpers `increment`, `joined` and `eval`
 * each build one, run the analysis and return the abstract value of one local. `removes` and the
 * `DeadCode` tests check which statements `dead_code` deletes, by comparing location counts and
 * statement lists after the pass.
 */
#include "bc/dataflow/const_prop.h"
#include "bc/dataflow/dead_code.h"
#include "bc/dataflow/framework.h"
#include "builder.h"

#include <gtest/gtest.h>

#include <limits>

namespace orvel::bc::dataflow {
namespace {

using namespace testing;
using ast::Binop;

// Counts how often each location is taken from the queue; forward or backward.
template <Direction D> struct CountingAnalysis {
  using Domain = utils::BitSet;
  // The direction is a template parameter, so one counter serves both walk orders.
  static constexpr Direction direction = D;
  std::vector<Location> taken;
  // The transfer functions never change the one-bit domain. Once each location has been visited,
  // nothing is queued again, and `taken` shows the visiting order.
  Domain bottom(const Function&) const { return utils::BitSet(1); }
  void handle_statement(Domain&, const Statement&, Location l) { taken.push_back(l); }
  void handle_terminator(Domain&, const Terminator&, Location l) { taken.push_back(l); }
};

// A block with only a return has a single location, `{0, 0}`: the terminator takes index 0 when
// there are no statements.
TEST(Fixpoint, SingleReturnAndSelfLoop) {
  FunctionBuilder single("f", {unit}, int_);
  single.ret(single.block(), cint(5));
  Function f = single.build();
  CountingAnalysis<Direction::Forward> forward;
  analyze_to_fixpoint(forward, f);
  EXPECT_EQ(forward.taken, (std::vector<Location>{{0, 0}}));

  FunctionBuilder loop("g", {unit}, int_);
  BasicBlockIdx entry = loop.block(), spin = loop.block();
  loop.jump(entry, spin);
  loop.jump(spin, spin);
  Function g = loop.build();
  CountingAnalysis<Direction::Backward> backward;
  analyze_to_fixpoint(backward, g);
  // The last location of the domain order comes first.
  EXPECT_EQ(backward.taken.front(), (Location{1, 0}));
  // Even the self-loop's terminator is taken only once, because its state does not change.
  EXPECT_EQ(backward.taken.size(), 2u);
}

// x = 5; x = x + 1; return x, with x a local.
struct Increment {
  // `x` is local 2: the unit environment is 0 and the return slot is 1.
  Function f;
  Place x;
};
Increment increment() {
  FunctionBuilder b("f", {unit}, int_);
  Place x = b.local(int_);
  BasicBlockIdx bb = b.block();
  b.assign(bb, x, use(cint(5)));
  b.assign(bb, x, binop(Binop::Add, op(x), cint(1)));
  b.ret(bb, op(x));
  return {b.build(), x};
}

// The analysis folds `5 + 1` to 6 in its state after statement 1. `const_prop` only replaces
// operands, though, so the `Add` keeps its form with the left operand set to 5, and the return
// operand becomes 6. A second run finds nothing to change and returns false.
TEST(ConstProp, ReplacesOperandsWithoutFolding) {
  auto [f, x] = increment();
  ConstAnalysis analysis;
  auto results = analyze_to_fixpoint(analysis, f);
  EXPECT_EQ(results.exit_at({0, 1})[x.local()].value, (Value{ast::Const{6}}));

  tir::Tcx tcx;
  EXPECT_TRUE(const_prop(tcx, f));
  const auto& block = f.body.data(0);
  const auto& add = std::get<Rvalue::Binop>(block.statements[1].rvalue.kind);
  EXPECT_EQ(add.left, cint(5));
  EXPECT_EQ(std::get<Terminator::Return>(block.terminator.kind).op, cint(6));
  EXPECT_FALSE(const_prop(tcx, f));
}

// The value of `cond ? a : b` stored into a local t, then returned.
FlatSet joined(Operand a, Operand b) {
  // `t` is local 3, after the environment, the condition parameter and the return slot.
  FunctionBuilder fb("f", {unit, Type::bool_()}, int_);
  Place t = fb.local(a.ty());
  BasicBlockIdx entry = fb.block(), then = fb.block(), other = fb.block(), join = fb.block();
  fb.branch(entry, op(fb.param(1)), then, other);
  fb.assign(then, t, use(a));
  fb.jump(then, join);
  fb.assign(other, t, use(b));
  fb.jump(other, join);
  fb.ret(join, op(t));
  Function f = fb.build();
  ConstAnalysis analysis;
  // The join block has no statements, so location `{join, 0}` is its return. The state on entry
  // there is the join of both branches.
  return analyze_to_fixpoint(analysis, f).entry_at({join, 0})[t.local()];
}

// Equal constants stay one element, and different ones go to Top. Floats are compared by their
// bits: NaN with the same NaN stays an element, while `0.0` against `-0.0`, or NaN against `-NaN`,
// goes to Top.
TEST(ConstProp, JoinOfBranches) {
  float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    Operand a, b;
    FlatSet::Tag tag;
  };
  std::vector<Case> cases{
      {cint(3), cint(3), FlatSet::Tag::Elem},
      {cint(1), cint(2), FlatSet::Tag::Top},
      {cfloat(nan), cfloat(nan), FlatSet::Tag::Elem},
      {cstr("a"), cstr("b"), FlatSet::Tag::Top},
      // Floats join by their bits.
      {cfloat(0.0f), cfloat(-0.0f), FlatSet::Tag::Top},
      {cfloat(nan), cfloat(-nan), FlatSet::Tag::Top},
  };
  for (const auto& c : cases)
    EXPECT_EQ(joined(c.a, c.b).tag, c.tag);
}

// Parameter 2 gets 5 only on the then path. On the direct path from entry to join it keeps its
// unknown value, so the return is left unchanged and the pass reports no change.
TEST(ConstProp, ParameterOnOnePathStaysUnknown) {
  FunctionBuilder fb("f", {unit, Type::bool_(), int_}, int_);
  Place p = fb.param(2);
  BasicBlockIdx entry = fb.block(), then = fb.block(), join = fb.block();
  fb.branch(entry, op(fb.param(1)), then, join);
  fb.assign(then, p, use(cint(5)));
  fb.jump(then, join);
  fb.ret(join, op(p));
  Function f = fb.build();
  tir::Tcx tcx;
  EXPECT_FALSE(const_prop(tcx, f));
}

// t = a op b as the single statement; the abstract value of t after it.
FlatSet eval(Binop bop, Operand a, Operand b) {
  // The function returns the type of `a`, so float and string cases type-check too.
  FunctionBuilder fb("f", {unit}, a.ty());
  Place t = fb.local(a.ty());
  BasicBlockIdx bb = fb.block();
  fb.assign(bb, t, binop(bop, std::move(a), std::move(b)));
  fb.ret(bb, op(t));
  Function f = fb.build();
  ConstAnalysis analysis;
  // The state right after the only statement, index 0.
  return analyze_to_fixpoint(analysis, f).exit_at({0, 0})[t.local()];
}

// Int arithmetic wraps in two's complement: `max + 1` is `min`, and `max * 2` is -2. Division
// truncates toward zero, so `-7 / 2` is -3. Division by zero and `min / -1` give Top, and float `1
// / 0` gives infinity. `Rem` and `Lt` stay Top in these cases.
TEST(ConstProp, Arithmetic) {
  const std::int32_t max = std::numeric_limits<std::int32_t>::max();
  const std::int32_t min = std::numeric_limits<std::int32_t>::min();
  struct Case {
    Binop op;
    Operand a, b;
    std::optional<ast::Const> expected; // nullopt: Top
  };
  std::vector<Case> cases{
      {Binop::Add, cint(max), cint(1), ast::Const{min}},
      {Binop::Mul, cint(max), cint(2), ast::Const{-2}},
      {Binop::Div, cint(-7), cint(2), ast::Const{-3}},
      {Binop::Div, cint(7), cint(0), std::nullopt},
      {Binop::Div, cint(min), cint(-1), std::nullopt},
      {Binop::Div, cfloat(1), cfloat(0), ast::Const{std::numeric_limits<float>::infinity()}},
      {Binop::Concat, cstr("ab"), cstr("c"), ast::Const{std::string("abc")}},
      {Binop::Rem, cint(7), cint(2), std::nullopt},
      {Binop::Lt, cint(1), cint(2), std::nullopt},
  };
  for (const auto& c : cases) {
    FlatSet r = eval(c.op, c.a, c.b);
    if (!c.expected) {
      EXPECT_EQ(r.tag, FlatSet::Tag::Top) << ast::binop_text(c.op);
    } else {
      ASSERT_TRUE(r.is_elem()) << ast::binop_text(c.op);
      EXPECT_EQ(r.value, (Value{*c.expected})) << ast::binop_text(c.op);
    }
  }
}

// A closure with an empty environment lets the call through `g` be rewritten to call the function
// `g` directly, with the same function type.
TEST(ConstProp, ClosureWithoutEnvironmentBecomesFunctionReference) {
  Type fn = Type::func({}, int_);
  FunctionBuilder fb("f", {unit}, int_);
  Place g = fb.local(fn), r = fb.local(int_);
  BasicBlockIdx bb = fb.block();
  fb.assign(bb, g, closure("g", {}));
  fb.assign(bb, r, call(op(g), {}));
  // Compared, the closure stays the one value: a function reference would
  // build a new closure at each use.
  Place same = fb.local(Type::bool_());
  fb.assign(bb, same, binop(Binop::Eq, op(g), op(g)));
  fb.ret(bb, op(r));
  Function f = fb.build();
  tir::Tcx tcx;
  EXPECT_TRUE(const_prop(tcx, f));
  const auto& statements = f.body.data(0).statements;
  EXPECT_EQ(std::get<Rvalue::Call>(statements[1].rvalue.kind).f,
            Operand::func(Symbol::new_("g"), fn));
  const auto& compared = std::get<Rvalue::Binop>(statements[2].rvalue.kind);
  EXPECT_EQ(compared.left, op(g));
  EXPECT_EQ(compared.right, op(g));
}

// After a store through the field projection, the whole local `x` is Top at location `{0, 1}`. Its
// tuple value is no longer treated as known.
TEST(ConstProp, StoreThroughProjectionMakesLocalUnknown) {
  Type pair = Type::tuple({int_, int_});
  FunctionBuilder fb("f", {unit}, int_);
  Place x = fb.local(pair);
  BasicBlockIdx bb = fb.block();
  fb.assign(bb, x, alloc(AllocKind::Tuple, {cint(1), cint(2)}));
  fb.assign(bb, FunctionBuilder::field(x, 0), use(cint(3)));
  fb.ret(bb, op(FunctionBuilder::field(x, 0)));
  Function f = fb.build();
  ConstAnalysis analysis;
  EXPECT_EQ(analyze_to_fixpoint(analysis, f).exit_at({0, 1})[x.local()].tag, FlatSet::Tag::Top);
}

// One unused statement `t = rvalue`; whether dead-code removal deletes it.
bool removes(Rvalue rvalue, Type ty = int_) {
  // Locals 1 and 2 are an int and an int array parameter, so the rvalues can read them. Location
  // count drops by exactly one when the pass reports a change, and stays the same otherwise.
  FunctionBuilder fb("f", {unit, int_, Type::array(int_)}, int_);
  Place t = fb.local(ty);
  BasicBlockIdx bb = fb.block();
  fb.assign(bb, t, std::move(rvalue));
  fb.ret(bb, cint(0));
  Function f = fb.build();
  tir::Tcx tcx;
  std::uint32_t before = f.body.locations->size();
  bool changed = dead_code(tcx, f);
  EXPECT_EQ(f.body.locations->size(), changed ? before - 1 : before);
  return changed;
}

TEST(DeadCode, KeptAndRemovedStatements) {
  // Names parameters 1 and 2 straight by their index, outside any builder.
  Place x(Place::new_(1, {}, int_));
  Place a(Place::new_(2, {}, Type::array(int_)));
  Type pair = Type::tuple({int_, int_});
  // What can fail stays.
  EXPECT_FALSE(removes(binop(Binop::Div, op(x), op(x))));
  EXPECT_FALSE(removes(binop(Binop::Rem, op(x), op(x))));
  EXPECT_FALSE(
      removes({Rvalue::Alloc{AllocKind::Array, AllocLoc::Heap, {AllocArgs::Copy{cint(0), op(x)}}}},
              Type::array(int_)));
  EXPECT_FALSE(removes(call(op(x), {op(x)})));
  EXPECT_FALSE(removes(use(op(FunctionBuilder::index(a, op(x))))));
  std::vector<Operand> too_many(kMaxTupleFields + 1, cint(0));
  EXPECT_FALSE(removes(alloc(AllocKind::Tuple, too_many),
                       Type::tuple(std::vector<Type>(too_many.size(), int_))));
  EXPECT_TRUE(removes(alloc(AllocKind::Tuple, {}), Type::unit()));
  EXPECT_TRUE(removes(alloc(AllocKind::Tuple, {cint(1), cint(2)}), pair));
  EXPECT_TRUE(removes(binop(Binop::Add, op(x), cint(1))));
}

// A store through the parameter's field can be seen by the caller, `c` feeds the branch, and `t`
// is returned on the then path. All three statements stay, and the pass reports no change.
TEST(DeadCode, StoresAndLiveOperandsStay) {
  Type pair = Type::tuple({int_, int_});
  FunctionBuilder fb("f", {unit, pair, Type::bool_()}, int_);
  Place t = fb.local(int_), c = fb.local(Type::bool_());
  BasicBlockIdx entry = fb.block(), then = fb.block(), other = fb.block();
  fb.assign(entry, FunctionBuilder::field(fb.param(1), 0), use(cint(1)));
  fb.assign(entry, c, use(op(fb.param(2))));
  fb.assign(entry, t, use(cint(4)));
  fb.branch(entry, op(c), then, other);
  fb.ret(then, op(t));
  fb.ret(other, cint(0));
  Function f = fb.build();
  tir::Tcx tcx;
  EXPECT_FALSE(dead_code(tcx, f));
  EXPECT_EQ(f.body.data(entry).statements.size(), 3u);
}

// After `const_prop`, the return is the constant 6 and neither assignment to `x` is read, so both
// go. The block survives with only its terminator, which is the one remaining location, and it
// stays in the block order.
TEST(DeadCode, BlockCanLoseAllStatements) {
  auto [f, x] = increment();
  tir::Tcx tcx;
  EXPECT_TRUE(const_prop(tcx, f));
  EXPECT_TRUE(dead_code(tcx, f));
  EXPECT_TRUE(f.body.data(0).statements.empty());
  EXPECT_EQ(f.body.locations->size(), 1u);
  EXPECT_EQ(f.body.block_order, (std::vector<BasicBlockIdx>{0}));
}

} // namespace
} // namespace orvel::bc::dataflow
