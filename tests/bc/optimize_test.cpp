#include "bc/optimize.h"
#include "builder.h"

#include <gtest/gtest.h>

namespace orvel::bc {
namespace {

using namespace testing;

// x = 5; x = x + 1; return x.
Function increment() {
  FunctionBuilder b("f", {Type::unit()}, Type::int_());
  Place x = b.local(Type::int_());
  BasicBlockIdx bb = b.block();
  b.assign(bb, x, use(cint(5)));
  b.assign(bb, x, binop(ast::Binop::Add, op(x), cint(1)));
  b.ret(bb, op(x));
  return b.build();
}

TEST(Optimize, OneIterationAfterTheLastChange) {
  tir::Tcx tcx;
  Function f = increment();
  // Constant propagation and dead-code removal both change it in the first
  // iteration; the second changes nothing.
  EXPECT_EQ(optimize_function(tcx, f, function_passes()), 2u);
  EXPECT_TRUE(f.body.data(0).statements.empty());
  EXPECT_EQ(std::get<Terminator::Return>(f.body.data(0).terminator.kind).op, cint(6));
  EXPECT_EQ(optimize_function(tcx, f, function_passes()), 1u);
}

TEST(Optimize, LevelZeroLeavesTheProgramUntouched) {
  tir::Tcx tcx;
  Program program;
  program.functions.push_back(increment());
  optimize(tcx, program, OptLevel::O0);
  EXPECT_EQ(program.functions[0].body.data(0).statements.size(), 2u);
  optimize(tcx, program, OptLevel::O1);
  EXPECT_TRUE(program.functions[0].body.data(0).statements.empty());
}

} // namespace
} // namespace orvel::bc
