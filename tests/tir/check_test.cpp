// Type checking of whole programs: the errors each rule raises and the typed
// IR it builds (seen through its text form).
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "build.h"
#include "tir/print.h"
#include "tir/tcx.h"

namespace orvel::tir {
namespace {

using namespace build;
using ast::Binop;

// Short names for the base types, plus the Point struct and Shape interface that with_shape
// declares.
const Type I = Type::int_(), F = Type::float_(), B = Type::bool_(), S = Type::string();
const Type POINT = Type::struct_(Symbol::new_("Point"));
const Type SHAPE = Type::interface(Symbol::new_("Shape"));

// A program holding only a parameterless main with `body` and an optional return type.
ast::Ast main_with(ast::Expr body, std::optional<Type> ret = std::nullopt) {
  return program(fn("main", {}, ret, std::move(body)));
}

std::string text(const Program& program) {
  std::ostringstream out;
  out << program;
  return out.str();
}

// A struct Point(int, int), an interface Shape { area(Self) -> int;
// scale(Self, int) -> int } and its impl for Point, then `extra`.
template <typename... Items> ast::Ast with_shape(Items... extra) {
  auto self_param = [] { return Params{param("self", Type::self_())}; };
  return program(
      struct_("Point", {I, I}),
      interface("Shape", {sig("area", {Type::self_()}, I), sig("scale", {Type::self_(), I}, I)}),
      impl("Shape", "Point", fn("area", self_param(), I, int_(1)),
           fn("scale", {param("self", Type::self_()), param("k", I)}, I, var("k"))),
      std::move(extra)...);
}

// Typechecks the program and returns its text. On failure the message is recorded and the result
// is empty, so the caller's comparison fails as well.
std::string checked_text(ast::Ast ast) {
  auto result = typecheck(ast);
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message);
  return result ? text(result->second) : "";
}

// The first shadowing of x prints as x1, and a second binding at the outer level as x_1.
// References print with the name of the binding they resolve to.
TEST(Check, ShadowingGetsUniqueNames) {
  EXPECT_EQ(checked_text(main_with(let("x", {}, int_(1), let("x", {}, bool_(true), var("x"))), B)),
            "fn main(env: ()) -> bool {\n  let x: int = 1 in\n  let x1: bool = true in\n  x1\n}\n");
  // A later binding at the same depth gets a name of its own.
  EXPECT_EQ(checked_text(main_with(seq(let("x", {}, int_(1), var("x")),
                                       let("x", {}, int_(2), let("x", {}, int_(3), var("x")))),
                                   I)),
            "fn main(env: ()) -> int {\n  let x: int = 1 in\n  x;\n  let x_1: int = 2 in\n"
            "  let x1: int = 3 in\n  x1\n}\n");
  // A source name equal to a depth's name stays apart from the shadowing
  // binding, whichever comes first.
  EXPECT_EQ(
      checked_text(main_with(
          let("x1", {}, int_(1), let("x", {}, int_(2), let("x", {}, int_(3), var("x1")))), I)),
      "fn main(env: ()) -> int {\n  let x1: int = 1 in\n  let x: int = 2 in\n"
      "  let x1_1: int = 3 in\n  x1\n}\n");
  // Here the source's x1 comes after the generated x1 and becomes x1_1, while var("x") resolves to
  // the second x, printed x1.
  EXPECT_EQ(checked_text(main_with(
                let("x", {}, int_(1), let("x", {}, int_(2), let("x1", {}, int_(3), var("x")))), I)),
            "fn main(env: ()) -> int {\n  let x: int = 1 in\n  let x1: int = 2 in\n"
            "  let x1_1: int = 3 in\n  x1\n}\n");
}

// args is a library global, so a parameter with that name is printed as args1.
TEST(Check, ParameterNamedLikeGlobal) {
  EXPECT_EQ(checked_text(program(fn("f", {param("args", I)}, I, var("args")))),
            "fn f(env: (), args1: int) -> int {\n  args1\n}\n");
}

// The impl methods are mangled Type__Interface__method and come before main. The impls map lists
// them under (Shape, Point). main's body casts the receiver to @Shape and calls through
// Shape::scale.
TEST(Check, ImplMethodsAndMethodCalls) {
  auto result = typecheck(with_shape(
      fn("main", {}, I, method(new_("Point", list(int_(1), int_(2))), "scale", list(int_(2))))));
  ASSERT_TRUE(result.has_value()) << result.error().message;
  const auto& [tcx, prog] = *result;
  ASSERT_EQ(prog.functions.size(), 3u);
  EXPECT_EQ(prog.functions[0].name.text(), "Point__Shape__area");
  EXPECT_EQ(prog.functions[0].params[1].value.ty, POINT);
  const auto& names = tcx.globals.impls.at(ImplKey{sym("Shape"), sym("Point")});
  EXPECT_EQ(names, (std::vector<Symbol>{sym("Point__Shape__area"), sym("Point__Shape__scale")}));
  std::ostringstream body;
  body << prog.functions[2].body;
  EXPECT_EQ(body.str(), "(1, 2) as @Shape.{Shape::scale}(2)");
  // Only the globals stay bound: 16 library entries and main.
  EXPECT_EQ(tcx.globals.vars.size(), 17u);
}

// impls keeps the order the impl wrote the methods, b before a.
TEST(Check, ImplListsMethodsInImplOrder) {
  auto result = typecheck(
      program(struct_("Point", {I}),
              interface("Shape", {sig("a", {Type::self_()}, I), sig("b", {Type::self_()}, I)}),
              impl("Shape", "Point", fn("b", {param("s", Type::self_())}, I, int_(1)),
                   fn("a", {param("s", Type::self_())}, I, int_(2)))));
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->first.globals.impls.at(ImplKey{sym("Shape"), sym("Point")}),
            (std::vector<Symbol>{sym("Point__Shape__b"), sym("Point__Shape__a")}));
  // The method table follows the interface's order.
  EXPECT_EQ(result->first.globals.method_table(sym("Shape"), sym("Point")),
            (std::vector<Symbol>{sym("Point__Shape__a"), sym("Point__Shape__b")}));
}

// At the projection, a has only the type of an empty array literal; typechecking must still
// succeed once the later assignment fixes its element type.
TEST(Check, GoalsSolvedInLaterRounds) {
  // a[0].0 waits for the return type of f(), recorded after it.
  auto ast =
      program(fn("f", {}, Type::tuple({I, I}), tuple(list(int_(1), int_(2)))),
              fn("main", {}, I,
                 let("a", {}, array({}),
                     let("x", {}, project(index(var("a"), int_(0)), 0),
                         seq(assign(var("a"), array(list(call(var("f"), {})))), var("x"))))));
  auto result = typecheck(ast);
  ASSERT_TRUE(result.has_value()) << result.error().message;
}

// An int-to-float cast and a cast from a struct to an interface it implements are both accepted.
TEST(Check, CastsAccepted) {
  auto result = typecheck(with_shape(
      fn("main", {}, {},
         seq(cast(int_(1), F), seq(cast(new_("Point", list(int_(1), int_(2))), SHAPE), unit())))));
  ASSERT_TRUE(result.has_value()) << result.error().message;
}

// Library functions are bound as globals: len_f32_2 accepts a nested float array. Passing an int
// to print fails with the generic "type mismatch".
TEST(Check, StdlibCallsTypeCheck) {
  EXPECT_TRUE(typecheck(main_with(call(var("print"), list(str("hi"))))).has_value());
  EXPECT_TRUE(
      typecheck(
          main_with(seq(call(var("len_f32_2"), list(array(list(array(list(float_(1))))))), unit())))
          .has_value());
  auto bad = typecheck(main_with(call(var("print"), list(int_(1)))));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "type mismatch");
}

} // namespace
} // namespace orvel::tir
