/*
 * Parameterized checks of the parser's error reports: each Case gives source text, the expected
 * label text (in full, or as a prefix when it ends in "expected: ") and the label's offset and
 * length. Every failing parse must produce a "parse error" report with one non-primary label and
 * no source attached. The suites cover documented examples, declarations, expressions and integer
 * literal range. A second group runs on a large stack: inputs nested past the limit must fail with
 * the nesting message, flat chains and moderate depth must parse, and each kind of nesting must be
 * accepted exactly at kMaxNesting and rejected one level deeper, with the label placed in the
 * first level past the limit.
 */
#include <optional>

#include <gtest/gtest.h>

#include "dump.h"
#include "utils/large_stack.h"

namespace orvel::ast::test {
namespace {

// What may start an expression.
const std::string kExpr =
    R"~(r#"\"[^\"]*\""# or r#"-?[0-9]+"# or r#"-?[0-9]+\\.[0-9]*"# or r#"[a-zA-Z_][a-zA-Z0-9_]*"# or "(" or "[" or "[|" or "\\" or "break" or "false" or "if" or "let" or "loop" or "new" or "return" or "true" or "while")~";
// The identifier token, quoted as the parser lists it among expected tokens.
const std::string kIdent = R"~(r#"[a-zA-Z_][a-zA-Z0-9_]*"#)~";
// Label prefixes for an unexpected token versus the end of input; a case whose explanation is only
// such a prefix checks just the kind of failure and its position.
const std::string kToken = "unrecognized token, expected: ";
const std::string kEof = "unrecognized EOF, expected: ";

struct Case {
  std::string source;
  std::string explanation; // compared as a prefix when it ends in "expected: "
  // Byte offset of the label in the source; the cases use length 0 at the end of input and for
  // invalid tokens, e.g. "fn" gives offset 2, length 0.
  std::size_t offset;
  std::size_t length;
};

class ErrorTest : public testing::TestWithParam<Case> {};

TEST_P(ErrorTest, Reports) {
  const Case& c = GetParam();
  auto ast = parse_text(c.source);
  ASSERT_FALSE(ast);
  const diag::Report& report = ast.error();
  EXPECT_EQ(report.message, "parse error");
  ASSERT_EQ(report.labels.size(), 1u);
  const diag::Label& label = report.labels[0];
  // A prefix match leaves the token list after "expected: " unchecked, so "fn f(,)" with kToken
  // only pins that a token was unexpected at offset 5.
  if (c.explanation.ends_with("expected: ")) {
    EXPECT_TRUE(label.text.starts_with(c.explanation)) << label.text;
  } else {
    EXPECT_EQ(label.text, c.explanation);
  }
  EXPECT_EQ(label.offset, c.offset);
  EXPECT_EQ(label.length, c.length);
  // The label is never primary and the report carries no source text; both are fixed here so a
  // change to either shows up.
  EXPECT_FALSE(label.primary);
  EXPECT_FALSE(report.source);
}

// The documented examples, to the letter.
INSTANTIATE_TEST_SUITE_P(
    Examples, ErrorTest,
    testing::Values(
        Case{"fn main() { }", kToken + kExpr, 12, 1}, Case{"fn", kEof + kIdent, 2, 0},
        Case{"struct S(int)", kEof + R"(";")", 13, 0},
        Case{"x", kToken + R"("#[" or "fn" or "impl" or "interface" or "struct")", 0, 1},
        Case{"fn main() { let x = 1 }", kToken + R"("in")", 22, 1},
        Case{"fn main() { 1 ) }", kToken + R"("}")", 14, 1},
        Case{
            "fn main() { 1",
            kEof +
                R"~("!=" or "%" or "&" or "&&" or "(" or "*" or "**" or "+" or "-" or "." or "/" or ":=" or ";" or "<" or "<<" or "<=" or "==" or ">" or ">=" or ">>" or "[" or "^" or "as" or "|" or "||" or "}")~",
            13, 0},
        Case{"fn main() { $ }", "invalid token", 12, 0},
        Case{"fn main() { 1 ) $ }", kToken + R"("}")", 14, 1}));

// "#[jit] struct S();" labels "struct" (offset 7, length 6) and expects only "#[" or "fn", so
// annotations may precede functions only. The last case shows that the end of input is reported
// right after the last token: "fn f() { 1" is 10 bytes long, so the trailing blank lines and
// comment are skipped.
INSTANTIATE_TEST_SUITE_P(
    Declarations, ErrorTest,
    testing::Values(Case{"#[jit] struct S();", kToken + R"("#[" or "fn")", 7, 6},
                    Case{"# [jit]", "invalid token", 0, 0}, Case{"fn f(,) { 1 }", kToken, 5, 1},
                    Case{"interface I { fn m(s: Self) -> int; }", kToken, 20, 1},
                    Case{"interface I { fn m(Self); }", kToken + R"("->")", 24, 1},
                    Case{"fn f() -> int;", kToken + R"("{")", 13, 1},
                    Case{"fn f() { 1\n\n  // trailing\n", kEof, 10, 0}));

// Calls, indexing and method calls do not chain after a call or an index: in "fn f() { f(1)(2) }"
// the second "(" at offset 13 is rejected. NUL and 0xff bytes are invalid tokens with zero-length
// labels at offset 9.
INSTANTIATE_TEST_SUITE_P(
    Expressions, ErrorTest,
    testing::Values(
        Case{"fn f() { a.b }", kToken + R"("(")", 13, 1},
        Case{"fn f() { if c { a } else if d { b } }", kToken + R"("{")", 25, 2},
        Case{"fn f() { if c { a } else { b } + 1 }", kToken + R"(";" or "}")", 31, 1},
        Case{"fn f() { [| a; b; c |] }", kToken + R"("|]")", 16, 1},
        Case{"fn f() { [| let x = 1 in x; 3 |] }", kToken, 12, 3},
        Case{"fn f() { x as int as float }", kToken, 18, 2},
        Case{"fn f() { f(1)(2) }", kToken, 13, 1}, Case{"fn f() { a[0](1) }", kToken, 13, 1},
        Case{"fn f() { f(x).m() }", kToken, 13, 1}, Case{"fn f() { a[0].m() }", kToken, 13, 1},
        Case{"fn f() { f(x).0 }", kToken, 13, 1}, Case{"fn f() { t.0.1 }", kToken, 11, 3},
        Case{"fn f() { a.0.m() }", kToken, 11, 2}, Case{"fn f() { { 1 } }", kToken + kExpr, 9, 1},
        Case{"fn f() { 1; }", kToken + kExpr, 12, 1},
        Case{"fn f() { 1 + if c { 1 } else { 2 } }", kToken, 13, 2},
        Case{"fn f() { return }", kToken, 16, 1}, Case{"fn f() { break 1 }", kToken, 15, 1},
        Case{"fn f() { -x }", kToken, 9, 1}, Case{"fn f() { !x }", "invalid token", 9, 0},
        Case{"fn f() { x -1 }", kToken, 11, 2}, Case{"fn f() { \"open }", "invalid token", 9, 0},
        Case{std::string("fn f() { \0 }", 12), "invalid token", 9, 0},
        Case{"fn f() { \xff }", "invalid token", 9, 0}));

// Integer literals outside the signed 32-bit range, also as projection indices.
INSTANTIATE_TEST_SUITE_P(
    IntRange, ErrorTest,
    testing::Values(Case{"fn f() { 2147483648 }", "integer literal out of range", 9, 10},
                    Case{"fn f() { -2147483649 }", "integer literal out of range", 9, 11},
                    Case{"fn f() { t.4294967296 }", "integer literal out of range", 11, 10},
                    Case{"fn f() { 99999999999999999999999 }", "integer literal out of range", 9,
                         23}));

// The debug form spells out the field names and nests the span as its own struct.
TEST(ParseErrorTest, DebugFormNamesTheFields) {
  ParseError error{"invalid token", 12, 0};
  EXPECT_EQ(
      error.debug(),
      R"(ParseError { explanation: "invalid token", span: SourceSpan { offset: 12, length: 0 } })");
}

std::string repeat(std::string_view text, std::size_t times) {
  // Concatenates `times` copies of `text`; zero copies gives "".
  std::string out;
  for (std::size_t i = 0; i < times; ++i)
    out += text;
  return out;
}

// Deep nesting is a parse error, never a stack overflow. The trees are freed
// on the large stack, as the pipeline frees them.
std::string parse_error_on_large_stack(const std::string& source) {
  // Stays empty when parsing succeeds, so "" means the source was accepted.
  std::string explanation;
  utils::run_with_large_stack([&] {
    auto ast = parse_text(source);
    // Only the first label's text is kept; at() throws if the report has no labels.
    if (!ast) explanation = ast.error().labels.at(0).text;
  });
  return explanation;
}

class NestingTest : public testing::TestWithParam<std::string> {};

TEST_P(NestingTest, IsBounded) {
  // Each source nests kDeep levels, past the limit of 20000 named in the message.
  EXPECT_EQ(parse_error_on_large_stack(GetParam()), "nesting too deep (the limit is 20000)");
}

// 30000 exceeds the nesting limit, so the same length serves both to overflow nesting and to show
// that flat chains of that length are accepted.
constexpr std::size_t kDeep = 30000;

// One source per kind of nesting: parentheses, loops, returns, assignments, lambdas, else
// branches, call arguments, parenthesized operands, array types, function types, and function
// types inside a struct field.
INSTANTIATE_TEST_SUITE_P(
    Table, NestingTest,
    testing::Values("fn f() { " + repeat("(", kDeep) + "x" + repeat(")", kDeep) + " }",
                    "fn f() { " + repeat("loop { ", kDeep) + "x" + repeat(" }", kDeep) + " }",
                    "fn f() { " + repeat("return ", kDeep) + "x }",
                    "fn f() { " + repeat("x := ", kDeep) + "x }",
                    "fn f() { " + repeat("\\() -> int. ", kDeep) + "1 }",
                    "fn f() { " + repeat("if x { 1 } else { ", kDeep) + "1" + repeat(" }", kDeep) +
                        " }",
                    "fn f() { " + repeat("f(", kDeep) + repeat(")", kDeep) + " }",
                    "fn f() { 1" + repeat(" + (1", kDeep) + repeat(")", kDeep) + " }",
                    "fn f(x: " + repeat("[", kDeep) + "int" + repeat("]", kDeep) + ") { x }",
                    "fn f(x: " + repeat("fn() -> ", kDeep) + "int) { x }",
                    "struct S(" + repeat("fn(int) -> ", kDeep) + "int);"));

// Statements in a row, let chains and operator and postfix chains are flat:
// only the height of the whole tree is bounded.
TEST(NestingLimitTest, AcceptsFlatChainsAndModerateDepth) {
  // Chains of statements, lets, operators, indexing and method calls run 30000 long and still
  // parse; 5000 parentheses or function types and 2000 loops stay under the limit.
  const std::string accepted[] = {
      "fn f() { " + repeat("x; ", kDeep) + "x }",
      "fn f() { " + repeat("let x = 1 in ", kDeep) + "x }",
      "fn f() { " + repeat("let x: int = (1, 2).0 in x := x + 1; ", kDeep / 2) + "x }",
      "fn f() { 1" + repeat(" + 1", kDeep) + " }",
      "fn f() { (((1" + repeat(" * 1", kDeep / 4) + ") + 1" + repeat(" + 1", kDeep / 4) + ") < 1" +
          repeat(" < 1", kDeep / 4) + ") }",
      "fn f() { a" + repeat("[0]", kDeep) + " }",
      "fn f() { t" + repeat(".m()", kDeep) + " }",
      "fn f() { " + repeat("(", 5000) + "x" + repeat(")", 5000) + " }",
      "fn f() { " + repeat("loop { ", 2000) + "x" + repeat(" }", 2000) + " }",
      "fn f(x: " + repeat("fn() -> ", 5000) + "int) { x }",
  };
  // Only the first 40 characters of a failing source are printed, keeping failure messages short.
  for (const std::string& source : accepted)
    EXPECT_EQ(parse_error_on_large_stack(source), "") << source.substr(0, 40);
}

// Every kind of nesting reaches the limit exactly, a declaration's own
// brackets not counted, and one level more is reported at the first token
// past the limit (for a type, at its deepest part).
TEST(NestingLimitTest, ExactWithTheLabelPastTheLimit) {
  // For "x := " the label is at 2 with length 2, i.e. on ":=", and for "let x = " it is at 6 with
  // length 1, on "="; "while c { " labels "while" (0, 5).
  struct Shape {
    std::string prefix, open, middle, close, suffix;
    std::size_t at, length; // the label inside the last `open`
  } shapes[] = {
      {"fn f() { ", "while c { ", "()", "; () }", " }", 0, 5},
      {"fn f() { ", "[", "1", "]", " }", 0, 1},
      {"fn f() { let a = ", "(1, ", "1", ")", " in a }", 0, 1},
      {"fn f() { ", "return ", "x", "", " }", 0, 6},
      {"fn f() { ", "let x = ", "1", " in x", " }", 6, 1},
      {"fn f() { ", "x := ", "x", "", " }", 2, 2},
      {"#[jit] fn f(x: ", "[", "int", "]", ") { x }", 0, 1},
      {"fn f(x: ", "fn() -> ", "int", "", ") { x }", 0, 2},
      {"impl I for S { fn m(s: S) { ", "(", "1", ")", " } }", 0, 1},
      {"interface I { fn m(", "(int, ", "int", ")", ") -> int; }", 0, 1},
  };
  for (const Shape& s : shapes) {
    auto source = [&](std::size_t levels) {
      return s.prefix + repeat(s.open, levels) + s.middle + repeat(s.close, levels) + s.suffix;
    };
    std::optional<diag::Label> at_limit, past;
    utils::run_with_large_stack([&] {
      // kMaxNesting levels must parse, and kMaxNesting + 1 levels must fail.
      if (auto ast = parse_text(source(kMaxNesting)); !ast) at_limit = ast.error().labels.at(0);
      if (auto ast = parse_text(source(kMaxNesting + 1)); !ast) past = ast.error().labels.at(0);
    });
    // gtest evaluates the streamed text only when the check fails, which is exactly when at_limit
    // holds a label.
    EXPECT_FALSE(at_limit) << s.open << ": " << at_limit->text;
    ASSERT_TRUE(past) << s.open;
    EXPECT_EQ(past->text, "nesting too deep (the limit is 20000)") << s.open;
    // The offset skips the prefix and kMaxNesting whole copies of `open`: for "[" after "fn f() {
    // " (9 bytes) it is 9 + 20000 + 0 = 20009, the first bracket of level 20001.
    EXPECT_EQ(past->offset, s.prefix.size() + kMaxNesting * s.open.size() + s.at) << s.open;
    EXPECT_EQ(past->length, s.length) << s.open;
  }
}

} // namespace
} // namespace orvel::ast::test
