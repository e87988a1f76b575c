/*
 * Checks the printer's text for a hand-built main function, alone and inside a program, and for
 * single places, locations, rvalues and terminators against fixed strings.
 */
#include "bc/print.h"
#include "tir_builder.h"

#include <gtest/gtest.h>

namespace orvel::bc {
namespace {

using test::text;

Function unit_main() {
  // Local 0 is the unit parameter named env and local 1 an unnamed unit; num_params of 1 makes
  // only x0 a parameter in the signature.
  auto locals = std::make_shared<LocalDomain>();
  locals->push({Type::unit(), Symbol::new_("env")});
  locals->push({Type::unit(), std::nullopt});
  Place x1 = Place::new_(1, {}, Type::unit());
  Cfg cfg;
  cfg.add_node(
      BasicBlock{{{x1, Rvalue::unit(), {}}}, {Terminator::Return{Operand::place(x1)}, {}}});
  Function f;
  f.name = Symbol::main();
  f.num_params = 1;
  f.locals = locals;
  f.ret_ty = Type::unit();
  f.body = Body::new_(std::move(cfg));
  return f;
}

TEST(Print, FunctionsEachFollowedByAnEmptyLine) {
  const char* main = "fn main(x0: ()) -> () {\n"
                     "  local x0: ()\n"
                     "  local x1: ()\n"
                     "  bb0:\n"
                     "    x1 = alloc[Tuple @ Heap]()\n"
                     "    return x1\n"
                     "}";
  EXPECT_EQ(text(unit_main()), main);
  Program program;
  program.functions.push_back(unit_main());
  program.functions.push_back(unit_main());
  // Printing a program puts a blank line after every function, the last included, so the text ends
  // in two newlines.
  EXPECT_EQ(text(program), std::string(main) + "\n\n" + main + "\n\n");
}

TEST(Print, Pieces) {
  Type int_t = Type::int_(), float_t = Type::float_();
  Type floats = Type::array(float_t);
  Place x3 = Place::new_(3, {}, int_t);
  Place x2 = Place::new_(2, {}, Type::tuple({int_t, floats}));
  // Field 1 and then index by x3; each step prints its result type after @.
  Place projected = x2.extend_projection(
      {ProjectionElem::field(1, floats), ProjectionElem::array_index(Operand::place(x3), float_t)},
      float_t);
  Operand s = Operand::constant(ast::Const{std::string("a \"b\"")});
  Operand two = Operand::constant(ast::Const{2.0f});
  Operand f = Operand::func(Symbol::new_("g"), Type::func({}, int_t));
  // Wraps any rvalue kind so each case can be printed through Rvalue.
  auto rvalue = [](auto kind) { return text(Rvalue{std::move(kind)}); };
  struct Case {
    std::string actual, expected;
  };
  // Strings print inside quotes with inner quotes left as they are, and 2.0f prints as 2. An array
  // copy prints value; count, a literal prints its values separated by commas, and a method call
  // prints the receiver and the slot number. CondJump's fields are the condition, then the true
  // target, then the false target.
  std::vector<Case> cases{
      {text(projected), "x2.1@[float][x3]@float"},
      {text(Location{4, 2}), "bb4[2]"},
      {rvalue(s), "\"a \"b\"\""},
      {rvalue(two), "2"},
      {rvalue(f), "g"},
      {rvalue(Rvalue::Cast{Operand::place(x3), float_t}), "x3 as float"},
      {rvalue(Rvalue::Closure{Symbol::new_("h"), {Operand::place(x3), two}}),
       "closure(h, [x3, 2])"},
      {rvalue(Rvalue::Alloc{AllocKind::Array, AllocLoc::Stack,
                            AllocArgs{AllocArgs::Copy{two, Operand::place(x3)}}}),
       "alloc[Array @ Stack](2; x3)"},
      {rvalue(
           Rvalue::Alloc{AllocKind::Struct, AllocLoc::Heap, AllocArgs{AllocArgs::Lit{{two, s}}}}),
       "alloc[Struct @ Heap](2, \"a \"b\"\")"},
      {rvalue(Rvalue::Binop{ast::Binop::Concat, s, s}), "\"a \"b\"\" ^ \"a \"b\"\""},
      {rvalue(Rvalue::Call{f, {}}), "g()"},
      {rvalue(Rvalue::MethodCall{Operand::place(x3), 2, {two, two}}), "x3.2(2, 2)"},
      {text(Terminator::Kind{Terminator::CondJump{Operand::place(x3), 2, 1}}),
       "if x3 { jump bb2 } else { jump bb1 }"},
      {text(Terminator::Kind{Terminator::Jump{7}}), "jump bb7"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.actual, c.expected);
}

} // namespace
} // namespace orvel::bc
