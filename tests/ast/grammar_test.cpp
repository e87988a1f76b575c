/*
 * Checks the parser by parsing source text and comparing the dump of the result with an expected
 * s-expression string. Most cases wrap an expression in a one-function program through body() and
 * run in the parameterized ExprTest, while whole programs run in ProgramTest. Other tests check
 * the line number that the assert rewrite appends, the numbering of `_` holes, that two parses of
 * one Input give equal trees, and the byte spans stored on declarations and operands, which
 * span_of locates by searching the source.
 */
#include <gtest/gtest.h>

#include "dump.h"

namespace orvel::ast::test {
namespace {

// One parse case, shared by ExprTest and ProgramTest: the source text and the dump it must give.
struct Case {
  std::string source;
  std::string tree;
};

// The body of the only function of `fn f() { body }`.
std::string body(const std::string& source) {
  // The wrapper adds no line break, so a line that the assert rewrite records counts from the
  // first line of the given text.
  auto ast = parse_text("fn f() { " + source + " }");
  // A parse failure becomes "error: " plus the first label's text, so an error case compares
  // against that string; at(0) throws if the report has no labels.
  if (!ast) return "error: " + ast.error().labels.at(0).text;
  // items.at(0) is the wrapper function; std::get throws bad_variant_access if the first item is
  // not a Function.
  return dump(std::get<Function>(ast->program.items.at(0)).body.value);
}

class ExprTest : public testing::TestWithParam<Case> {};

TEST_P(ExprTest, Builds) {
  EXPECT_EQ(body(GetParam().source), GetParam().tree);
}

// The expected trees fix the grammar's levels. Subtraction and ** group left ("2 ** 3 ** 2" gives
// (** (** 2 3) 2)). && and || share one level and group left, so "a != b || c >= d && e" puts ||
// inside &&. & binds tighter than ==, + tighter than ^ and the shifts, the shifts tighter than |,
// `as` tighter than *, and comparisons chain left. := groups right and takes the whole "x.0 +
// a[1]" as its target. ; is lowest and nests right.
INSTANTIATE_TEST_SUITE_P(
    Precedence, ExprTest,
    testing::Values(Case{"a - b - c", "(- (- a b) c)"}, Case{"2 ** 3 ** 2", "(** (** 2 3) 2)"},
                    Case{"a && b || c", "(|| (&& a b) c)"}, Case{"a == b & c", "(== a (& b c))"},
                    Case{"s ^ t + u", "(^ s (+ t u))"}, Case{"a < b < c", "(< (< a b) c)"},
                    Case{"a * b as float", "(* a (as b float))"},
                    Case{"a + b * c % d", "(+ a (% (* b c) d))"},
                    Case{"a << 1 + 2 >> b | c", "(| (>> (<< a (+ 1 2)) b) c)"},
                    Case{"a != b || c >= d && e", "(&& (|| (!= a b) (>= c d)) e)"},
                    Case{"(a + b) * c", "(* (+ a b) c)"}, Case{"x := y := 3", "(:= x (:= y 3))"},
                    Case{"a := b; c", "(seq (:= a b) c)"}, Case{"a; b; c", "(seq a (seq b c))"},
                    Case{"x.0 + a[1] := 2", "(:= (+ (. x 0) (index a 1)) 2)"}));

// Calls, indexing, projections and method calls chain left to right. "t.0 .1" needs the space
// because "0.1" would lex as a FLOAT. In "t.-1" the lexer reads -1 as one INT, and the projection
// index dumps as 2^64 - 1 = 18446744073709551615. Trailing commas are dropped, and a one-element
// tuple type dumps without its comma.
INSTANTIATE_TEST_SUITE_P(
    Postfix, ExprTest,
    testing::Values(Case{"(f(1))(2)", "(call (call f 1) 2)"}, Case{"(f(x)).m()", "(.m (call f x))"},
                    Case{"f(x)[0]", "(index (call f x) 0)"}, Case{"x.0(1)", "(call (. x 0) 1)"},
                    Case{"a.m(1).n()", "(.n (.m a 1))"}, Case{"new S(1).0", "(. (new S 1) 0)"},
                    Case{"a[1][2]", "(index (index a 1) 2)"},
                    Case{"a.b().c().0", "(. (.c (.b a)) 0)"}, Case{"t.0 .1", "(. (. t 0) 1)"},
                    Case{"(t.0).1", "(. (. t 0) 1)"}, Case{"a.0 .m()", "(.m (. a 0))"},
                    Case{"t.-1", "(. t 18446744073709551615)"}, Case{"f(1, 2,)", "(call f 1 2)"},
                    Case{"x.m(a, b)", "(.m x a b)"}, Case{"new S()", "(new S)"},
                    Case{"f(a; b)", "(call f (seq a b))"},
                    Case{"f(a, g(b, [c, (d, e)]), new S(h()), x.m(y, z))",
                         "(call f a (call g b (array c (tuple d e))) (new S (call h)) (.m x y z))"},
                    Case{"x as [fn(int) -> (bool,)]", "(as x [fn(int) -> (bool)])"}));

// "(a)" is only grouping, while "(a,)" is a one-tuple. Leading zeros vanish from 007, and both
// 32-bit integer extremes parse. Floats dump with an f suffix, and a literal beyond float range
// becomes inff or -inff. A string keeps its backslash and its raw line break, which the dump
// escapes.
INSTANTIATE_TEST_SUITE_P(
    Atoms, ExprTest,
    testing::Values(Case{"(a)", "a"}, Case{"(a,)", "(tuple a)"}, Case{"()", "(tuple)"},
                    Case{"((1, 2)).0", "(. (tuple 1 2) 0)"}, Case{"(1, 2, 3,)", "(tuple 1 2 3)"},
                    Case{"[]", "(array)"}, Case{"[1, 2,]", "(array 1 2)"},
                    Case{"[| 0; n |]", "(copy 0 n)"}, Case{"true; false", "(seq true false)"},
                    Case{"-0; 007; 2147483647; -2147483648", "(seq 0 (seq 7 (seq 2147483647 "
                                                             "-2147483648)))"},
                    Case{"1.; -0.0; 0.1", "(seq 1f (seq -0f 0.1f))"},
                    Case{"1234567890123456789012345678901234567890.5", "inff"},
                    Case{"-1234567890123456789012345678901234567890.", "-inff"},
                    Case{"\"a\\b\nc\"", "\"a\\\\b\\nc\""}));

// A let body reaches as far right as it can, so "let x = 1 in x; y" holds the whole seq. A lambda
// body stops at ;. An if without else dumps - in the else slot. "if let ..." parses the let as the
// condition.
INSTANTIATE_TEST_SUITE_P(
    Statements, ExprTest,
    testing::Values(Case{"let x = 1 in x; y", "(let x 1 (seq x y))"},
                    Case{"let x: int = 1 in x", "(let x:int 1 x)"},
                    Case{"let x = let y = 1 in y in x", "(let x (let y 1 y) x)"},
                    Case{"\\(x: int) -> int. x; 2", "(seq (\\ (x:int) int x) 2)"},
                    Case{"\\() -> int. \\(a: int, b: bool,) -> int. a",
                         "(\\ () int (\\ (a:int b:bool) int a))"},
                    Case{"if c { a } else { b }", "(if c a b)"}, Case{"if c { a }", "(if c a -)"},
                    Case{"if c { a } else { if d { b } }", "(if c a (if d b -))"},
                    Case{"(if c { 1 } else { 2 }) + 1", "(+ (if c 1 2) 1)"},
                    Case{"loop { break }", "(loop break)"}, Case{"while c { x }", "(while c x)"},
                    Case{"return ()", "(return (tuple))"},
                    Case{"return return 1", "(return (return 1))"},
                    Case{"if let x = 1 in x { 2 }", "(if (let x 1 x) 2 -)"}));

// The assert rewrite appends the first argument's text and line.
INSTANTIATE_TEST_SUITE_P(
    Assert, ExprTest,
    testing::Values(Case{"assert(x == 1)", "(call assert (== x 1) \"x == 1\" 1)"},
                    Case{"assert(a, b)", "(call assert a b \"a\" 1)"},
                    Case{"(assert)(f(1,\n 2) // c\n)",
                         "(call assert (call f 1 2) \"f(1,\\n 2)\" 1)"},
                    Case{"assert(\n  (a)\n)", "(call assert a \"(a)\" 2)"},
                    Case{"assert()", "(call assert)"}, Case{"x.assert(y)", "(.assert x y)"},
                    Case{"asserts(y)", "(call asserts y)"}));

// The text placed between "fn f() {" and "assert(x)", and the line the rewrite must record for x.
struct LineCase {
  std::string before;
  std::int32_t line;
};

class AssertLineTest : public testing::TestWithParam<LineCase> {};

// The line counts CRLF, a lone CR and a lone LF as one line break each.
TEST_P(AssertLineTest, CountsLineBreaks) {
  auto ast = parse_text("fn f() {" + GetParam().before + "assert(x) }");
  ASSERT_TRUE(ast);
  // The rewritten call has three arguments: x, its text, and its line; args[2] holds the line as
  // an int32 constant.
  const auto& call = std::get<expr::Call>(std::get<Function>(ast->program.items[0]).body.value.v);
  ASSERT_EQ(call.args.size(), 3u);
  const auto& line = std::get<expr::Const>(call.args[2].value.v).value;
  EXPECT_EQ(std::get<std::int32_t>(line.value), GetParam().line);
  // The text and line arguments that the rewrite adds carry the first argument's span, not spans
  // of their own.
  EXPECT_EQ(call.args[1].span, call.args[0].span);
  EXPECT_EQ(call.args[2].span, call.args[0].span);
}

INSTANTIATE_TEST_SUITE_P(Table, AssertLineTest,
                         testing::Values(LineCase{" ", 1}, LineCase{"\n\n", 3},
                                         LineCase{"\r\n\r\n", 3}, LineCase{"\r\r", 3},
                                         LineCase{"\n\r\n\r", 4}, LineCase{" // c\r\n", 2}));

class ProgramTest : public testing::TestWithParam<Case> {};

// Parses a whole program; on failure the message streams the first label's text.
TEST_P(ProgramTest, Builds) {
  auto ast = parse_text(GetParam().source);
  ASSERT_TRUE(ast) << ast.error().labels.at(0).text;
  EXPECT_EQ(dump(ast->program), GetParam().tree);
}

// Empty and comment-only sources dump as nothing. Annotations dump as #name, with spaces inside #[
// ] dropped. A parenthesised return type keeps its parentheses. Trailing commas are accepted in
// parameter and field lists. Repeated names stay separate items in source order.
INSTANTIATE_TEST_SUITE_P(
    Declarations, ProgramTest,
    testing::Values(
        Case{"", ""}, Case{"  // nothing\n\n", ""},
        Case{"#[jit] #[ secure ] fn f(x: int, y: string,) -> (int) { x }",
             "(fn #jit #secure f (x:int y:string) -> (int) x)"},
        Case{"fn m(self: Self) -> int { 1 }", "(fn m (self:Self) -> int 1)"},
        Case{"fn f(a: @I, b: [S], c: fn(int, float) -> bool, d: (), e: (int, bool)) { a }",
             "(fn f (a:@I b:[S] c:fn(int, float) -> bool d:() e:(int, bool)) a)"},
        Case{"struct P(int, float,); struct E();", "(struct P int float) (struct E)"},
        Case{"interface I { fn m(Self) -> int; fn n(Self, [int],) -> () ; } interface J {}",
             "(interface I (m fn(Self) -> int) (n fn(Self, [int]) -> ())) (interface J)"},
        Case{"impl I for S {} impl I for S { #[jit] fn m(s: Self) -> int { 1 } fn n() { 2 } }",
             "(impl I S) (impl I S (fn #jit m (s:Self) -> int 1) (fn n () 2))"},
        Case{"fn f() { 1 } struct f(); fn f() { 2 }", "(fn f () 1) (struct f) (fn f () 2)"}));

// Each `_` in a type position gets the next number in source order, across all items of the
// program, so eight holes dump as ?0 to ?7 and num_holes is 8.
TEST(HoleTest, NumbersHolesInSourceOrder) {
  auto ast = parse_text("fn f(a: _, b: [_]) -> _ { a }\n"
                        "struct S(_);\n"
                        "fn g() { let x: _ = \\(y: _) -> _. y in x as _ }");
  ASSERT_TRUE(ast);
  EXPECT_EQ(dump(ast->program), "(fn f (a:?0 b:[?1]) -> ?2 a) (struct S ?3) "
                                "(fn g () (let x:?4 (\\ (y:?5) ?6 y) (as x ?7)))");
  EXPECT_EQ(ast->num_holes, 8u);
}

// Numbering restarts with each parse: both parses of one Input number their two holes from 0 and
// dump the same text.
TEST(ParseTest, SameInputGivesEqualTrees) {
  Input input{"fn f(a: _) { a + 1 } fn g(b: _) { b }", "x.orv"};
  auto first = parse(input);
  auto second = parse(input);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(dump(first->program), dump(second->program));
  EXPECT_EQ(first->num_holes, 2u);
  EXPECT_EQ(second->num_holes, 2u);
}

// The span of `phrase` where it first occurs in `source`, or of its first
// `length` bytes.
Span span_of(std::string_view source, std::string_view phrase,
             std::size_t length = std::string_view::npos) {
  auto start = static_cast<std::uint32_t>(source.find(phrase));
  return Span{start, start + static_cast<std::uint32_t>(std::min(length, phrase.size()))};
}

// Name spans cover only the identifier. Parameter spans cover "name: type". The body span includes
// its braces, and a parenthesised operand's span includes the parentheses.
TEST(SpanTest, DeclarationsAndOperands) {
  std::string source = "#[jit]\nfn main(x: int, y: [int]) -> bool {\n  (a + b) * c\n}\n"
                       "interface I { fn m(Self) -> int; }\nimpl I for S {}";
  auto ast = parse_text(source);
  ASSERT_TRUE(ast);
  const auto& f = std::get<Function>(ast->program.items[0]);
  EXPECT_EQ(f.name.span, span_of(source, "main"));
  EXPECT_EQ(f.params.at(0).span, span_of(source, "x: int"));
  EXPECT_EQ(f.params.at(1).span, span_of(source, "y: [int]"));
  EXPECT_EQ(f.ret_ty->span, span_of(source, "bool"));
  EXPECT_EQ(f.body.span, span_of(source, "{\n  (a + b) * c\n}"));
  const auto& mul = std::get<expr::BinOp>(f.body.value.v);
  EXPECT_EQ(mul.left->span, span_of(source, "(a + b)"));
  EXPECT_EQ(mul.right->span, span_of(source, "c"));
  const auto& add = std::get<expr::BinOp>(mul.left->value.v);
  EXPECT_EQ(add.left->span, span_of(source, "a + b", 1));
  const auto& interface = std::get<Interface>(ast->program.items[1]);
  EXPECT_EQ(interface.name.span, span_of(source, "I {", 1));
  EXPECT_EQ(interface.methods.at(0).name.span, span_of(source, "m(", 1));
  const auto& impl = std::get<Impl>(ast->program.items[2]);
  EXPECT_EQ(impl.interface.span, span_of(source, "I for", 1));
  EXPECT_EQ(impl.type.span, span_of(source, "S {}", 1));
}

// A let value ends before "in", and the let body runs up to the closing brace. Neither half of a
// seq includes the ; between them.
TEST(SpanTest, StatementsCoverTheirTokens) {
  std::string source = "fn f() { let x = g(1, 2) in x := [| 0; 3 |]; return x }";
  auto ast = parse_text(source);
  ASSERT_TRUE(ast);
  const auto& let = std::get<expr::Let>(std::get<Function>(ast->program.items[0]).body.value.v);
  EXPECT_EQ(let.value->span, span_of(source, "g(1, 2)"));
  EXPECT_EQ(let.body->span, span_of(source, "x := [| 0; 3 |]; return x"));
  const auto& seq = std::get<expr::Seq>(let.body->value.v);
  EXPECT_EQ(seq.first->span, span_of(source, "x := [| 0; 3 |]"));
  EXPECT_EQ(seq.second->span, span_of(source, "return x"));
  const auto& call = std::get<expr::Call>(let.value->value.v);
  EXPECT_EQ(call.callee->span, span_of(source, "g"));
  EXPECT_EQ(call.args.at(1).span, span_of(source, "2"));
}

} // namespace
} // namespace orvel::ast::test
