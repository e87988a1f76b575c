// Type errors of whole programs given as source text: the message, the label
// and the source text the label covers.
#include <gtest/gtest.h>

#include "ast/parse.h"
#include "tir/tcx.h"

namespace orvel::tir {
namespace {

// A struct, an interface with two methods and its impl.
#define SHAPE                                                                                      \
  "struct Point(int, int);\n"                                                                      \
  "interface Shape { fn area(Self) -> int; fn scale(Self, int) -> int; }\n"                        \
  "impl Shape for Point {\n"                                                                       \
  "  fn area(self: Self) -> int { 1 }\n"                                                           \
  "  fn scale(self: Self, k: int) -> int { k }\n"                                                  \
  "}\n"

// One failing program. `message` is the report's message, `label` is the text of its single label,
// and `covered` is the slice of `source` that the label's offset and length select. CASES fills
// these fields by position, so their order matters.
struct Case {
  const char* name;
  const char* source;
  const char* message;
  const char* label;
  const char* covered;  // the source text under the label
  // Defaults to false, so most cases check only the covered text. Cases whose `covered` text
  // occurs more than once in the source set it to pin down which occurrence is blamed.
  bool at_last = false; // the label is at the last occurrence of `covered`
};

// Holds no state. INSTANTIATE_TEST_SUITE_P below runs Reports once per entry of CASES.
class ErrorsInPrograms : public testing::TestWithParam<Case> {};

// Each case must parse and then fail in typecheck, so every expected error comes from type
// checking rather than from the parser.
TEST_P(ErrorsInPrograms, Reports) {
  const Case& c = GetParam();
  auto ast = ast::parse(ast::Input{c.source, "test.orv"});
  // On a parse failure the first parse label is shown. `at(0)` throws rather than reading from an
  // empty label list.
  ASSERT_TRUE(ast.has_value()) << ast.error().labels.at(0).text;
  auto result = typecheck(*ast);
  ASSERT_FALSE(result.has_value());
  const diag::Report& report = result.error();
  EXPECT_EQ(report.message, c.message);
  // Only CallInt expects the message "no". That report carries no labels, so there is nothing
  // further to compare.
  if (std::string_view(c.message) == "no") {
    EXPECT_TRUE(report.labels.empty());
    return;
  }
  // Asserted rather than expected, so that labels[0] below is never read from an empty list.
  ASSERT_EQ(report.labels.size(), 1u);
  EXPECT_EQ(report.labels[0].text, c.label);
  // Matching the text alone cannot tell repeats apart. In "fn f() { f() }" the covered "f" stands
  // at offsets 3 and 9, and either one would pass this check.
  EXPECT_EQ(std::string(c.source).substr(report.labels[0].offset, report.labels[0].length),
            c.covered);
  // rfind gives the last occurrence in the whole source. For DuplicateParameter that is the second
  // `x`, at offset 13, since no later `x` appears in that source.
  if (c.at_last) {
    EXPECT_EQ(report.labels[0].offset, std::string(c.source).rfind(c.covered));
  }
}

// Entries fill Case by position: name, source, message, label, covered, then at_last. The
// expectations record the checker's behaviour. A function is not visible in its own body or before
// its declaration, and an interface used in a signature must be declared earlier. Method argument
// counts leave out Self. Some labels cover an enclosing block, such as the whole body in
// MethodCallArgCount. When no interface declaring a method is implemented, the first one declared
// (B) is named.
const Case CASES[] = {
    {"SelfCall", "fn f() { f() }", "undefined variable `f`", "", "f"},
    {"LaterFunction", "fn f() { g() }\nfn g() { () }", "undefined variable `g`", "", "g"},
    {"ArrayElements", "fn main() { [1, true]; () }", "type mismatch",
     "expected `int`, found `bool`", "true"},
    {"IfWithoutElse", "fn main() { if true { 1 } }", "type mismatch", "expected `()`, found `int`",
     "{ 1 }"},
    {"Concat", "fn main() { \"a\" ^ 1; () }", "type mismatch", "expected `string`, found `int`",
     "1"},
    {"MixedArithmetic", "fn main() { 1 + 2.5; () }", "type mismatch",
     "expected `int`, found `float`", "2.5"},
    {"BoolArithmetic", "fn main() { true + false; () }", "type bool is not numeric",
     "non-numeric type", "true"},
    {"AssignOtherType", "fn main() { let x = \"s\" in x := 5 }", "type mismatch",
     "expected `int`, found `string`", "x"},
    {"EmptyArray", "fn main() { []; () }", "unknown type `[?0]` could not be inferred", "", "[]"},
    {"MethodOnHole",
     SHAPE "fn f() -> Point { new Point(1, 2) }\nfn main() -> int { let c = f() in c.area() }",
     "methods can only be called on objects", "", "c.area()"},
    {"ProjectionIndex", "struct Point(int, int);\nfn main() { new Point(1, 2).2; () }",
     "invalid tuple projection index", "", "new Point(1, 2).2"},
    {"ProjectFromInt", "fn main() { let x = 1 in x.0; () }", "cannot project from type int", "",
     "x.0"},
    {"CastIntToInt", "fn main() { 1 as int; () }", "invalid cast",
     "cannot cast from `int` to `int`", "1 as int"},
    {"CastFloatToInt", "fn main() { 1.5 as int; () }", "invalid cast",
     "cannot cast from `float` to `int`", "1.5 as int"},
    {"CastBoolToInt", "fn main() { true as int; () }", "invalid cast",
     "cannot cast from `bool` to `int`", "true as int"},
    {"CastWithoutImpl",
     "struct Line(int);\ninterface Shape { }\nfn main() { new Line(1) as @Shape; () }",
     "interface Shape is not implemented for type Line", "", "new Line(1) as @Shape"},
    {"NumericHole", "fn main() { let a = [] in a[0] + a[0]; () }", "type ?2 is not numeric",
     "non-numeric type", "a[0]"},
    {"UnsolvedProjection", "fn main() { let a = [] in (a[0]).0; () }",
     "unsolved type inference goal", "`?2` = `?1.0`", "(a[0]).0"},
    {"CallInt", "fn main() { 1(2); () }", "no", "", ""},
    {"CallArgCount", "fn f(a: int, b: int) { () }\nfn main() { f(1, 2, 3); () }",
     "expected 2 args, found 3", "", "f(1, 2, 3)"},
    {"StdlibArgType", "fn main() { print(1); () }", "type mismatch",
     "expected `int`, found `string`", "print(1)"},
    {"ImplMissingMethod",
     "struct Point(int);\ninterface Shape { fn area(Self) -> int; }\nimpl Shape for Point { }",
     "impl is missing method `area`", "", "Point"},
    {"ImplUnknownMethod",
     "struct Point(int);\ninterface Shape { }\n"
     "impl Shape for Point { fn perimeter(s: Self) -> int { 1 } }",
     "method `perimeter` is not part of the interface `Shape`", "", "perimeter"},
    {"ImplMethodTwice",
     "struct Point(int);\ninterface Shape { fn area(Self) -> int; }\n"
     "impl Shape for Point { fn area(s: Self) -> int { 1 } fn area(s: Self) -> int { 2 } }",
     "method `area` is not part of the interface `Shape`", "", "area"},
    {"SignatureWithoutSelf", "interface Shape { fn area(int) -> int; }", "invalid method signature",
     "", "area"},
    {"SignatureWithoutInputs", "interface Shape { fn area() -> int; }", "invalid method signature",
     "", "area"},
    {"ImplOfUnknownInterface", "struct Point(int);\nimpl Shape for Point { }",
     "impl block refers to unknown interface `Shape`", "", "Shape"},
    {"ImplForUnknownStruct", "interface Shape { }\nimpl Shape for Point { }",
     "Struct Point has not been defined", "", "Point"},
    {"NewUnknownStruct", "fn main() { new Point(); () }", "Struct Point has not been defined", "",
     "new Point()"},
    {"MethodNotFound", SHAPE "fn main() { new Point(1, 2).perimeter(); () }",
     "could not find method perimeter for type Point", "", "new Point(1, 2).perimeter()"},
    {"MethodCallWithoutImpl", "struct Line(int);\n" SHAPE "fn main() { new Line(1).area(); () }",
     "interface Shape is not implemented for type Line", "", "new Line(1).area()"},
    {"MethodOnInt", "fn main() { (1).m(); () }", "methods can only be called on objects", "",
     "(1).m()"},
    // Rejections of programs that lowering and the runtime could not handle.
    {"ReturnOtherType", "fn f() -> int { return true; 1 }", "type mismatch",
     "expected `int`, found `bool`", "true"},
    {"ReturnInLambda", "fn main() { \\() -> int. return \"s\"; () }", "type mismatch",
     "expected `int`, found `string`", "\"s\""},
    {"BreakOutsideLoop", "fn main() { break }", "Breaking outside of loop", "", "{ break }"},
    {"BreakInLambdaInLoop", "fn main() { loop { \\() -> (). break; () } }",
     "Breaking outside of loop", "", "break"},
    {"AssignToConstant", "fn main() { 1 := 2 }", "invalid place", "", "1"},
    {"AssignToFunction", "fn f() { () }\nfn main() { f := f }", "invalid place", "", "f"},
    {"AssignToCallResultField", "fn f() -> (int,) { (1,) }\nfn main() { (f()).0 := 2 }",
     "invalid place", "", "(f()).0"},
    {"StructLiteralArgCount", "struct Point(int, int);\nfn main() { new Point(1); () }",
     "expected 2 args, found 1", "", "new Point(1)"},
    {"MethodCallArgCount", SHAPE "fn main() -> int { new Point(1, 2).scale() }",
     "expected 1 args, found 0", "", "{ new Point(1, 2).scale() }"},
    {"ImplMethodParamCount",
     "struct Point(int);\ninterface Shape { fn size(Self) -> int; }\n"
     "impl Shape for Point { fn size(s: Self, k: int) -> int { 1 } }",
     "expected 1 args, found 2", "", "size"},
    {"ImplMethodWithoutParams",
     "struct Point(int);\ninterface Shape { fn size(Self) -> int; }\n"
     "impl Shape for Point { fn size() -> int { 1 } }",
     "invalid method signature", "", "size"},
    {"UnknownStructAnnotation", "fn f(p: Point) { () }", "Struct Point has not been defined", "",
     "p: Point"},
    {"UnknownInterfaceAnnotation", "fn main() { let s: [@Shape] = [] in () }",
     "Interface Shape has not been defined", "", "{ let s: [@Shape] = [] in () }"},
    {"MethodOnUndeclaredInterface",
     "fn f(s: @Shape) -> int { s.area() }\ninterface Shape { fn area(Self) -> int; }",
     "Interface Shape has not been defined", "", "{ s.area() }"},
    {"DuplicateFunction", "fn f() { () }\nfn f() { () }", "the name `f` is already defined", "",
     "f"},
    {"FunctionNamedLikeStdlib", "fn print() { () }", "the name `print` is already defined", "",
     "print"},
    // Repeated names, blamed at the later one.
    {"DuplicateParameter", "fn f(x: int, x: string) -> string { \"s\" }",
     "identifier `x` is bound more than once in this parameter list", "", "x", true},
    {"DuplicateLambdaParameter", "fn main() { \\(y: int, z: int, y: int) -> int. 1; () }",
     "identifier `y` is bound more than once in this parameter list", "", "y", true},
    {"DuplicateImplMethodParameter",
     "struct P(int);\ninterface I { fn m(Self, int) -> int; }\n"
     "impl I for P { fn m(p: Self, p: int) -> int { 1 } }",
     "identifier `p` is bound more than once in this parameter list", "", "p", true},
    {"RepeatedStruct", "struct P(int);\nstruct P(int, int);\nfn main() { () }",
     "the name `P` is already defined", "", "P", true},
    {"RepeatedInterface", "interface I { }\ninterface I { fn m(Self) -> int; }",
     "the name `I` is already defined", "", "I", true},
    {"SecondImplOfOneInterface",
     "struct P(int);\ninterface I { }\nimpl I for P { }\nimpl I for P { }",
     "interface I is already implemented for type P", "", "I for P", true},
    {"MethodDeclaredTwice", "interface I { fn m(Self) -> int; fn m(Self) -> bool; }",
     "method `m` is declared twice in interface `I`", "", "m", true},
    // Self stands for the impl's struct and means nothing elsewhere.
    {"SelfInFunction", "fn f(x: Self) -> int { 1 }",
     "`Self` is only allowed in interfaces and impls", "", "x: Self"},
    {"SelfInReturnType", "fn f() -> [Self] { [] }",
     "`Self` is only allowed in interfaces and impls", "", "[Self]"},
    {"SelfInStructField", "struct P(int, (Self, int));",
     "`Self` is only allowed in interfaces and impls", "", "(Self, int)"},
    {"SelfInLambda", "fn main() { \\(s: Self) -> int. 1; () }",
     "`Self` is only allowed in interfaces and impls", "", "s: Self"},
    {"SelfOnInterfaceValue",
     "struct P(int);\ninterface I { fn same(Self) -> Self; }\n"
     "impl I for P { fn same(p: Self) -> Self { p } }\n"
     "fn main() { let i = new P(1) as @I in i.same(); () }",
     "method `same` takes or returns Self and cannot be called on an interface value", "",
     "i.same()"},
    {"ImplMethodSelfIsItsStruct",
     "struct P(int);\nstruct Q(int);\ninterface I { fn same(Self) -> Self; }\n"
     "impl I for P { fn same(p: Self) -> Self { new Q(1) } }",
     "type mismatch", "expected `Q`, found `P`", "{ new Q(1) }"},
    // Holes in struct fields are solved from the uses.
    {"StructFieldHoleUnsolved", "struct P(int, _);\nfn main() { () }",
     "unknown type `?0` could not be inferred", "", "_"},
    {"StructFieldHoleTwoTypes", "struct P(_);\nfn main() { new P(1); new P(true); () }",
     "type mismatch", "expected `int`, found `bool`", "true"},
    {"UnknownStructInField", "struct P(int, Q);", "Struct Q has not been defined", "", "Q"},
    // Methods of one name in several interfaces.
    {"MethodOfTwoImplementedInterfaces",
     "struct P(int);\ninterface A { fn m(Self) -> int; }\ninterface B { fn m(Self) -> int; }\n"
     "impl A for P { fn m(p: Self) -> int { 1 } }\nimpl B for P { fn m(p: Self) -> int { 2 } }\n"
     "fn main() { new P(1).m(); () }",
     "method `m` of type P is ambiguous: interfaces A and B both declare it", "", "new P(1).m()"},
    {"MethodOfUnimplementedInterfaces",
     "struct P(int);\ninterface B { fn m(Self) -> int; }\ninterface A { fn m(Self) -> int; }\n"
     "fn main() { new P(1).m(); () }",
     "interface B is not implemented for type P", "", "new P(1).m()"},
};

// The third argument names each generated test after Case::name. Names must therefore be unique
// and use only letters, digits and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Programs, ErrorsInPrograms, testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The DuplicateFunction case leaves at_last unset, so it cannot tell which `f` is blamed. This
// test pins the offset instead.
TEST(ErrorsInPrograms, DuplicateFunctionBlamesTheLaterOne) {
  auto ast = ast::parse(ast::Input{"fn f() { () }\nfn f() { () }", "test.orv"});
  ASSERT_TRUE(ast.has_value());
  // The first line "fn f() { () }" is 13 characters plus a newline, so the second `f` sits at 14 +
  // 3 = 17. The first `f` would be at offset 3.
  EXPECT_EQ(typecheck(*ast).error().labels.at(0).offset, 17u);
}

} // namespace
} // namespace orvel::tir
