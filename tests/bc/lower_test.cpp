/*
 * Checks lowering of typed functions into basic blocks by comparing their printed text. Each case
 * pairs a small typed function with the exact text lower_function must give. The same cases are
 * lowered again to check the shape of each pruned control-flow graph. Further tests cover a method
 * call through an interface's slot list, lowering a whole program in input order, and shapes that
 * lowering cannot handle, which end the process with a message.
 */
#include "bc/lower.h"
#include "bc/print.h"
#include "tir_builder.h"

#include <gtest/gtest.h>

namespace orvel::bc {
namespace {

using namespace test;
using ast::Binop;

// name labels failures, function is the input moved into lowering, and text is the expected print.
struct Case {
  const char* name;
  tir::Function function;
  const char* text;
};

std::vector<Case> cases() {
  Type int_t = Type::int_(), bool_t = Type::bool_();
  Type fn2 = Type::func({int_t, int_t}, int_t);
  Type grid = Type::array(Type::array(int_t));
  std::vector<Case> out;
  out.push_back(
      {"constant body returns the constant", func("f", {}, int_t, int_(5)), R"(fn f(x0: ()) -> int {
  local x0: ()
  local x1: int
  bb0:
    return 5
})"});
  out.push_back({"variable body returns the variable",
                 func("f", {{"x", int_t}}, int_t, var("x", int_t)),
                 R"(fn f(x0: (), x1: int) -> int {
  local x0: ()
  local x1: int
  local x2: int
  bb0:
    return x1
})"});
  // The unit value an assignment yields is made as an empty tuple allocation on the heap, which is
  // how unit appears throughout these texts.
  out.push_back({"assignment stores in place; operand temporaries unused",
                 func("f", {{"x", int_t}}, unit(),
                      assign(var("x", int_t), binop(Binop::Add, var("x", int_t), int_(1), int_t))),
                 R"(fn f(x0: (), x1: int) -> () {
  local x0: ()
  local x1: int
  local x2: ()
  local x3: int
  local x4: int
  bb0:
    x1 = x1 + 1
    x2 = alloc[Tuple @ Heap]()
    return x2
})"});
  // x4, x5 and x6 are made for the callee and the two arguments but stay unused, since the call
  // reads x1, x2 and the constant 1 directly.
  out.push_back({"one temporary per operand of a call",
                 func("f", {{"g", fn2}, {"a", int_t}}, int_t,
                      call(var("g", fn2), list(var("a", int_t), int_(1)), int_t)),
                 R"(fn f(x0: (), x1: fn(int, int) -> int, x2: int) -> int {
  local x0: ()
  local x1: fn(int, int) -> int
  local x2: int
  local x3: int
  local x4: fn(int, int) -> int
  local x5: int
  local x6: int
  bb0:
    x3 = x1(x2, 1)
    return x3
})"});
  // After the endless loop, the constant 1 and the result local x1 have no block: bb1 jumps to
  // itself and nothing returns.
  out.push_back({"loop without break prunes everything after it",
                 func("f", {}, int_t, seq(loop(unit_value()), int_(1))), R"(fn f(x0: ()) -> int {
  local x0: ()
  local x1: int
  local x2: ()
  bb0:
    jump bb1
  bb1:
    x2 = alloc[Tuple @ Heap]()
    jump bb1
})"});
  // No block holds the constant 3 or a join, and the expected text fixes the printed order bb0,
  // bb2, bb1.
  out.push_back({"both arms return: join and the rest pruned",
                 func("f", {{"c", bool_t}}, int_t,
                      seq(if_(var("c", bool_t), ret(int_(1)), ret(int_(2))), int_(3))),
                 R"(fn f(x0: (), x1: bool) -> int {
  local x0: ()
  local x1: bool
  local x2: int
  local x3: int
  local x4: bool
  local x5: int
  local x6: int
  bb0:
    if x1 { jump bb1 } else { jump bb2 }
  bb2:
    return 2
  bb1:
    return 1
})"});
  // The inner break jumps from bb3 to bb4, the block after the inner loop, not to bb2; only the
  // outer break in bb4 reaches bb2, which stores unit in the result and returns.
  out.push_back({"break leaves the innermost loop",
                 func("f", {}, unit(), loop(seq(loop(brk()), brk()))),
                 R"(fn f(x0: ()) -> () {
  local x0: ()
  local x1: ()
  local x2: ()
  bb0:
    jump bb1
  bb1:
    jump bb3
  bb3:
    jump bb4
  bb4:
    x2 = alloc[Tuple @ Heap]()
    jump bb2
  bb2:
    x1 = alloc[Tuple @ Heap]()
    return x1
})"});
  // Each pass through bb5 stores y into x4, the loop's value local, before jumping back to bb1;
  // the break path goes through bb3 to bb2, which sets x4 to unit and returns x2 read again.
  out.push_back({"loop body ending in a variable stores it into the cell's place",
                 func("f", {{"c", bool_t}, {"y", int_t}}, int_t,
                      seq(loop(seq(if_(var("c", bool_t), brk(), unit_value()), var("y", int_t))),
                          var("y", int_t))),
                 R"(fn f(x0: (), x1: bool, x2: int) -> int {
  local x0: ()
  local x1: bool
  local x2: int
  local x3: int
  local x4: ()
  local x5: ()
  local x6: bool
  bb0:
    jump bb1
  bb1:
    if x1 { jump bb3 } else { jump bb4 }
  bb4:
    x5 = alloc[Tuple @ Heap]()
    jump bb5
  bb5:
    x4 = x2
    jump bb1
  bb3:
    jump bb2
  bb2:
    x4 = alloc[Tuple @ Heap]()
    return x2
})"});
  // x4 is the int x of the first arm and x5 the bool x of the second; both arms write unit into x2
  // and meet in bb3.
  out.push_back({"one name with two types gets two locals",
                 func("f", {{"c", bool_t}}, unit(),
                      if_(var("c", bool_t), let("x", int_(1), unit_value()),
                          let("x", bool_(true), unit_value()))),
                 R"(fn f(x0: (), x1: bool) -> () {
  local x0: ()
  local x1: bool
  local x2: ()
  local x3: bool
  local x4: int
  local x5: bool
  bb0:
    if x1 { jump bb1 } else { jump bb2 }
  bb2:
    x5 = true
    x2 = alloc[Tuple @ Heap]()
    jump bb3
  bb1:
    x4 = 1
    x2 = alloc[Tuple @ Heap]()
    jump bb3
  bb3:
    return x2
})"});
  // Only the inner index j + 1 needs a temporary, x5, computed before the store; i is used
  // directly, i * 2 becomes the stored rvalue, and each projection prints its type after @.
  out.push_back({"assignment target indices lowered outermost first",
                 func("f", {{"a", grid}, {"i", int_t}, {"j", int_t}}, unit(),
                      assign(index(index(var("a", grid), var("i", int_t), Type::array(int_t)),
                                   binop(Binop::Add, var("j", int_t), int_(1), int_t), int_t),
                             binop(Binop::Mul, var("i", int_t), int_(2), int_t))),
                 R"(fn f(x0: (), x1: [[int]], x2: int, x3: int) -> () {
  local x0: ()
  local x1: [[int]]
  local x2: int
  local x3: int
  local x4: ()
  local x5: int
  local x6: int
  local x7: int
  local x8: int
  local x9: int
  local x10: int
  bb0:
    x5 = x3 + 1
    x1[x2]@[int][x5]@int = x2 * 2
    x4 = alloc[Tuple @ Heap]()
    return x4
})"});
  Type pair = Type::tuple({int_t, bool_t});
  // Reading a field first copies the whole tuple x1 into x3, then takes field 1 of the copy into
  // the result x2.
  out.push_back({"projection copies the value into a temporary",
                 func("f", {{"p", pair}}, bool_t, project(var("p", pair), 1, bool_t)),
                 R"(fn f(x0: (), x1: (int, bool)) -> bool {
  local x0: ()
  local x1: (int, bool)
  local x2: bool
  local x3: (int, bool)
  bb0:
    x3 = x1
    x2 = x3.1@bool
    return x2
})"});
  return out;
}

// One tcx serves all cases.
TEST(Lower, Functions) {
  tir::Tcx tcx;
  for (Case& c : cases())
    EXPECT_EQ(text(lower_function(tcx, std::move(c.function))), c.text) << c.name;
}

// Lowers the cases again to check the graph's shape after unreachable blocks are removed.
TEST(Lower, PrunedBodiesAreDenseWithKeptTargets) {
  tir::Tcx tcx;
  for (Case& c : cases()) {
    Function f = lower_function(tcx, std::move(c.function));
    const Cfg& cfg = f.body.cfg;
    // block_order has exactly as many entries as the graph has nodes.
    EXPECT_EQ(f.body.block_order.size(), cfg.node_count()) << c.name;
    EXPECT_EQ(f.body.block_order.front(), 0u) << c.name;
    // Even in the loop cases bb0 only jumps forward to the loop head, so nothing jumps back into
    // the entry block.
    EXPECT_TRUE(cfg.predecessors(0).empty()) << c.name;
    for (const BasicBlock& block : cfg.nodes()) {
      // Only unconditional jumps are checked here, not the targets of conditional ones.
      if (auto* jump = std::get_if<Terminator::Jump>(&block.terminator.kind)) {
        EXPECT_LT(jump->target, cfg.node_count()) << c.name;
      }
    }
  }
}

TEST(Lower, MethodCallUsesTheSignatureSlot) {
  tir::Tcx tcx;
  Symbol shape = Symbol::new_("Shape");
  Type iface = Type::interface(shape);
  Type sig = Type::func({Type::self_()}, Type::float_());
  // Shape has two methods with one signature, area then size, so a call to size must use slot 1.
  tcx.globals.interfaces[shape] = {{{{}, Symbol::new_("area")}, sig},
                                   {{{}, Symbol::new_("size")}, sig}};
  Expr body = make({x::MethodCall{box(var("s", iface)), {shape, Symbol::new_("size")}, {}}},
                   Type::float_());
  Function f = lower_function(tcx, func("f", {{"s", iface}}, Type::float_(), std::move(body)));
  // The receiver is the parameter x1 and the method is named by its slot number, not by its name.
  EXPECT_EQ(text(f.body.data(0)), "x2 = x1.1()\nreturn x2");
}

TEST(Lower, ProgramKeepsInputOrder) {
  tir::Tcx tcx;
  tir::Program program;
  // 200 functions, each returning its own index, so the order of the output can be checked by
  // name.
  for (int i = 0; i < 200; ++i)
    program.functions.push_back(func(("f" + std::to_string(i)).c_str(), {}, Type::int_(), int_(i)));
  Program lowered = lower(tcx, std::move(program));
  ASSERT_EQ(lowered.functions.size(), 200u);
  for (int i = 0; i < 200; ++i)
    EXPECT_EQ(lowered.functions[i].name.text(), "f" + std::to_string(i));
}

TEST(LowerDeath, ImpossibleShapes) {
  tir::Tcx tcx;
  auto lambda = make({x::Lambda{{}, {}, unit(), box(unit_value())}}, Type::func({}, unit()));
  // Lambdas must be gone before lowering; EXPECT_DEATH matches the message as a regular
  // expression.
  EXPECT_DEATH(lower_function(tcx, func("f", {}, unit(), std::move(lambda))),
               "lambdas should be eliminated by closure conversion");
  // An assignment to a constant has no place to store into, and lowering aborts with a message
  // that starts with "invalid place: ".
  EXPECT_DEATH(lower_function(tcx, func("f", {}, unit(), assign(int_(1), int_(2)))),
               "invalid place: ");
}

} // namespace
} // namespace orvel::bc
