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

const Type I = Type::int_(), F = Type::float_(), B = Type::bool_(), S = Type::string();
const Type POINT = Type::struct_(Symbol::new_("Point"));
const Type SHAPE = Type::interface(Symbol::new_("Shape"));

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

struct ErrorCase {
  const char* name;
  std::function<ast::Ast()> program;
  const char* message;
  const char* label;
  Span span;
};

class CheckErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(CheckErrors, Reports) {
  const ErrorCase& c = GetParam();
  auto result = typecheck(c.program());
  ASSERT_FALSE(result.has_value());
  const diag::Report& report = result.error();
  EXPECT_EQ(report.message, c.message);
  if (std::string(c.message) == "no") return;
  ASSERT_EQ(report.labels.size(), 1u);
  EXPECT_EQ(report.labels[0].text, c.label);
  EXPECT_EQ(report.labels[0].offset, c.span.start);
  EXPECT_EQ(report.labels[0].length, c.span.length());
}

const ErrorCase ERROR_CASES[] = {
    {"SelfCall",
     [] { return program(fn("f", {}, {}, call(at(var("f"), 1, 2), {}))); },
     "undefined variable `f`",
     "",
     {1, 2}},
    {"LaterFunction",
     [] { return program(fn("f", {}, {}, call(var("g"), {})), fn("g", {}, {}, unit())); },
     "undefined variable `g`",
     "",
     {}},
    {"ArrayElements",
     [] { return main_with(seq(array(list(int_(1), at(bool_(true), 4, 8))), unit())); },
     "type mismatch",
     "expected `int`, found `bool`",
     {4, 8}},
    {"IfWithoutElse",
     [] { return main_with(if_(bool_(true), at(int_(1), 3, 4))); },
     "type mismatch",
     "expected `()`, found `int`",
     {3, 4}},
    {"Concat",
     [] { return main_with(seq(bin(Binop::Concat, str("a"), at(int_(1), 6, 7)), unit())); },
     "type mismatch",
     "expected `string`, found `int`",
     {6, 7}},
    {"MixedArithmetic",
     [] { return main_with(seq(bin(Binop::Add, int_(1), at(float_(2.5f), 4, 7)), unit())); },
     "type mismatch",
     "expected `int`, found `float`",
     {4, 7}},
    {"BoolArithmetic",
     [] { return main_with(seq(bin(Binop::Add, at(bool_(true), 0, 4), bool_(true)), unit())); },
     "type bool is not numeric",
     "non-numeric type",
     {0, 4}},
    {"AssignOtherType",
     [] { return main_with(let("x", {}, str("s"), assign(at(var("x"), 9, 10), int_(5)))); },
     "type mismatch",
     "expected `int`, found `string`",
     {9, 10}},
    {"EmptyArray",
     [] { return main_with(seq(at(array({}), 2, 4), unit())); },
     "unknown type `[?0]` could not be inferred",
     "",
     {2, 4}},
    {"MethodOnHole",
     [] {
       return with_shape(
           fn("f", {}, POINT, new_("Point", list(int_(1), int_(2)))),
           fn("main", {}, I,
              let("c", {}, call(var("f"), {}), at(method(var("c"), "area", {}), 3, 9))));
     },
     "methods can only be called on objects",
     "",
     {3, 9}},
    {"ProjectionIndex",
     [] {
       return program(struct_("Point", {I, I}),
                      fn("main", {}, {},
                         seq(at(project(new_("Point", list(int_(1), int_(2))), 2), 1, 5), unit())));
     },
     "invalid tuple projection index",
     "",
     {1, 5}},
    {"ProjectFromInt",
     [] { return main_with(seq(project(int_(1), 0), unit())); },
     "cannot project from type int",
     "",
     {}},
    {"CastIntToInt",
     [] { return main_with(seq(at(cast(int_(1), I), 0, 8), unit())); },
     "invalid cast",
     "cannot cast from `int` to `int`",
     {0, 8}},
    {"CastFloatToInt",
     [] { return main_with(seq(cast(float_(1), I), unit())); },
     "invalid cast",
     "cannot cast from `float` to `int`",
     {}},
    {"CastWithoutImpl",
     [] {
       return program(struct_("Line", {I}), interface("Shape", {}),
                      fn("main", {}, {}, seq(cast(new_("Line", list(int_(1))), SHAPE), unit())));
     },
     "interface Shape is not implemented for type Line",
     "",
     {}},
    {"NumericHole",
     [] {
       return main_with(
           let("a", {}, array({}),
               seq(bin(Binop::Add, index(var("a"), int_(0)), index(var("a"), int_(0))), unit())));
     },
     "type ?2 is not numeric",
     "non-numeric type",
     {}},
    {"UnsolvedProjection",
     [] {
       return main_with(
           let("a", {}, array({}), seq(at(project(index(var("a"), int_(0)), 0), 5, 9), unit())));
     },
     "unsolved type inference goal",
     "`?2` = `?1.0`",
     {5, 9}},
    {"CallInt", [] { return main_with(seq(call(int_(1), list(int_(2))), unit())); }, "no", "", {}},
    {"CallArgCount",
     [] {
       return program(
           fn("f", {param("a", I), param("b", I)}, {}, unit()),
           fn("main", {}, {}, at(call(var("f"), list(int_(1), int_(2), int_(3))), 0, 9)));
     },
     "expected 2 args, found 3",
     "",
     {0, 9}},
    {"ImplMissingMethod",
     [] {
       return program(struct_("Point", {I}), interface("Shape", {sig("area", {Type::self_()}, I)}),
                      ast::Impl{{{}, sym("Shape")}, {{7, 12}, sym("Point")}, {}});
     },
     "impl is missing method `area`",
     "",
     {7, 12}},
    {"ImplUnknownMethod",
     [] {
       ast::Function m = fn("perimeter", {param("self", Type::self_())}, I, int_(1));
       m.name.span = {3, 12};
       return program(struct_("Point", {I}), interface("Shape", {}),
                      impl("Shape", "Point", std::move(m)));
     },
     "method `perimeter` is not part of the interface `Shape`",
     "",
     {3, 12}},
    {"SignatureWithoutSelf",
     [] { return program(interface("Shape", {sig("area", {I}, I)})); },
     "invalid method signature",
     "",
     {}},
    {"SignatureWithoutInputs",
     [] { return program(interface("Shape", {sig("area", {}, I)})); },
     "invalid method signature",
     "",
     {}},
    {"ImplOfUnknownInterface",
     [] { return program(struct_("Point", {I}), impl("Shape", "Point")); },
     "impl block refers to unknown interface `Shape`",
     "",
     {}},
    {"ImplForUnknownStruct",
     [] { return program(interface("Shape", {}), impl("Shape", "Point")); },
     "Struct Point has not been defined",
     "",
     {}},
    {"NewUnknownStruct",
     [] { return main_with(seq(new_("Point", {}), unit())); },
     "Struct Point has not been defined",
     "",
     {}},
    // Rejections of programs that later stages could not handle.
    {"ReturnOtherType",
     [] { return program(fn("f", {}, I, seq(ret(at(bool_(true), 7, 11)), int_(1)))); },
     "type mismatch",
     "expected `int`, found `bool`",
     {7, 11}},
    {"ReturnInLambda",
     [] { return main_with(seq(lambda({}, I, seq(ret(at(str("s"), 2, 5)), int_(1))), unit())); },
     "type mismatch",
     "expected `int`, found `string`",
     {2, 5}},
    {"BreakOutsideLoop",
     [] { return main_with(at(brk(), 4, 9)); },
     "Breaking outside of loop",
     "",
     {4, 9}},
    {"BreakInLambdaInLoop",
     [] { return main_with(loop(seq(lambda({}, Type::unit(), at(brk(), 1, 6)), brk()))); },
     "Breaking outside of loop",
     "",
     {1, 6}},
    {"AssignToConstant",
     [] { return main_with(assign(at(int_(1), 0, 1), int_(2))); },
     "invalid place",
     "",
     {0, 1}},
    {"AssignToFunction",
     [] {
       return program(fn("f", {}, {}, unit()),
                      fn("main", {}, {}, assign(at(var("f"), 0, 1), var("f"))));
     },
     "invalid place",
     "",
     {0, 1}},
    {"AssignToCallResultField",
     [] {
       return program(
           fn("f", {}, Type::tuple({I}), tuple(list(int_(1)))),
           fn("main", {}, {}, assign(at(project(call(var("f"), {}), 0), 2, 7), int_(2))));
     },
     "invalid place",
     "",
     {2, 7}},
    {"StructLiteralArgCount",
     [] {
       return program(struct_("Point", {I, I}),
                      fn("main", {}, {}, seq(at(new_("Point", list(int_(1))), 3, 8), unit())));
     },
     "expected 2 args, found 1",
     "",
     {3, 8}},
    {"MethodCallArgCount",
     [] {
       return with_shape(
           fn("main", {}, I, at(method(new_("Point", list(int_(1), int_(2))), "scale", {}), 1, 4)));
     },
     "expected 1 args, found 0",
     "",
     {1, 4}},
    {"ImplMethodParamCount",
     [] {
       ast::Function m = fn("area", {param("self", Type::self_()), param("k", I)}, I, int_(1));
       m.name.span = {5, 9};
       return program(struct_("Point", {I}), interface("Shape", {sig("area", {Type::self_()}, I)}),
                      impl("Shape", "Point", std::move(m)));
     },
     "expected 1 args, found 2",
     "",
     {5, 9}},
    {"ImplMethodWithoutParams",
     [] {
       ast::Function m = fn("area", {}, I, int_(1));
       m.name.span = {5, 9};
       return program(struct_("Point", {I}), interface("Shape", {sig("area", {Type::self_()}, I)}),
                      impl("Shape", "Point", std::move(m)));
     },
     "invalid method signature",
     "",
     {5, 9}},
    {"UnknownStructAnnotation",
     [] {
       return program(fn("f", {param("p", POINT, {2, 10})}, {}, unit()));
     },
     "Struct Point has not been defined",
     "",
     {2, 10}},
    {"UnknownInterfaceAnnotation",
     [] { return main_with(let("s", Type::array(SHAPE), array({}), unit())); },
     "Interface Shape has not been defined",
     "",
     {}},
    {"MethodOnUndeclaredInterface",
     [] {
       // Shape is declared only after the function that calls its method.
       return program(fn("f", {param("s", SHAPE)}, I, at(method(var("s"), "area", {}), 2, 8)),
                      interface("Shape", {sig("area", {Type::self_()}, I)}));
     },
     "Interface Shape has not been defined",
     "",
     {2, 8}},
    {"DuplicateFunction",
     [] {
       ast::Function again = fn("f", {}, {}, unit());
       again.name.span = {20, 21};
       return program(fn("f", {}, {}, unit()), std::move(again));
     },
     "the name `f` is already defined",
     "",
     {20, 21}},
    {"FunctionNamedLikeStdlib",
     [] { return program(fn("print", {}, {}, unit())); },
     "the name `print` is already defined",
     "",
     {}},
};

INSTANTIATE_TEST_SUITE_P(Programs, CheckErrors, testing::ValuesIn(ERROR_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

std::string checked_text(ast::Ast ast) {
  auto result = typecheck(ast);
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message);
  return result ? text(result->second) : "";
}

TEST(Check, ShadowingGetsUniqueNames) {
  EXPECT_EQ(checked_text(main_with(let("x", {}, int_(1), let("x", {}, bool_(true), var("x"))), B)),
            "fn main(env: ()) -> bool {\n  let x: int = 1 in\n  let x1: bool = true in\n  x1\n}\n");
  // A later binding at the same depth reuses the unique name.
  EXPECT_EQ(checked_text(main_with(seq(let("x", {}, int_(1), var("x")),
                                       let("x", {}, int_(2), let("x", {}, int_(3), var("x")))),
                                   I)),
            "fn main(env: ()) -> int {\n  let x: int = 1 in\n  x;\n  let x: int = 2 in\n"
            "  let x1: int = 3 in\n  x1\n}\n");
}

TEST(Check, ParameterNamedLikeGlobal) {
  EXPECT_EQ(checked_text(program(fn("f", {param("args", I)}, I, var("args")))),
            "fn f(env: (), args1: int) -> int {\n  args1\n}\n");
}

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

TEST(Check, ImplListsMethodsInImplOrder) {
  auto result = typecheck(
      program(struct_("Point", {I}),
              interface("Shape", {sig("a", {Type::self_()}, I), sig("b", {Type::self_()}, I)}),
              impl("Shape", "Point", fn("b", {param("s", Type::self_())}, I, int_(1)),
                   fn("a", {param("s", Type::self_())}, I, int_(2)))));
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->first.globals.impls.at(ImplKey{sym("Shape"), sym("Point")}),
            (std::vector<Symbol>{sym("Point__Shape__b"), sym("Point__Shape__a")}));
}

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

TEST(Check, CastsAccepted) {
  auto result = typecheck(with_shape(
      fn("main", {}, {},
         seq(cast(int_(1), F), seq(cast(new_("Point", list(int_(1), int_(2))), SHAPE), unit())))));
  ASSERT_TRUE(result.has_value()) << result.error().message;
}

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
