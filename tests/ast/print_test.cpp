/*
 * Checks the text that operator<< gives for constants, hand-built expressions, declarations and
 * parsed programs. The small builders make trees with default spans, and text() streams any
 * printable value into a string. The expected strings show plain positional float notation, full
 * parentheses around every binary operator, two-space indentation per nested block, and a
 * 50000-deep tree printed on the large stack.
 */
#include "ast/print.h"

#include <limits>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "ast/parse.h"
#include "utils/large_stack.h"

namespace orvel::ast {
namespace {

template <typename T> std::string text(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

Symbol sym(const char* name) {
  return Symbol::new_(name);
}
// The span is left default; these cases only compare printed text.
Expr e(ExprKind kind) {
  return {{}, std::move(kind)};
}
ExprPtr p(ExprKind kind) {
  return boxed(e(std::move(kind)));
}
ExprKind var(const char* name) {
  return {expr::Var{sym(name)}};
}
ExprKind num(int value) {
  return {expr::Const{Const{value}}};
}
ExprKind binop(Binop op, ExprKind l, ExprKind r) {
  return {expr::BinOp{op, p(std::move(l)), p(std::move(r))}};
}
ExprKind seq(ExprKind a, ExprKind b) {
  return {expr::Seq{p(std::move(a)), p(std::move(b))}};
}
// The fold pushes the arguments in order, so list(a, b) keeps a first.
template <typename... E> ExprList list(E... elems) {
  ExprList out;
  (out.push_back(e(std::move(elems))), ...);
  return out;
}
// Builds a function with no parameters and no return type, in field order: annotations, name,
// parameters, return type, body.
Function function(const char* name, ExprKind body, std::vector<Annotation> annots = {}) {
  return {std::move(annots), {{}, sym(name)}, {}, std::nullopt, e(std::move(body))};
}

TEST(Print, ConstText) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  struct Case {
    Const value;
    std::string text;
  } cases[] = {
      {{true}, "true"},
      {{-12}, "-12"},
      {{std::numeric_limits<std::int32_t>::min()}, "-2147483648"},
      {{2.0f}, "2"},
      {{0.5f}, "0.5"},
      {{0.1f}, "0.1"},
      {{1e10f}, "10000000000"},
      {{1e20f}, "100000000000000000000"},
      {{3.4028235e38f}, "340282350000000000000000000000000000000"},
      {{16777216.0f}, "16777216"},
      {{123456.5f}, "123456.5"},
      {{1.5e-7f}, "0.00000015"},
      {{-0.0f}, "-0"},
      {{inf}, "inf"},
      {{-inf}, "-inf"},
      {{std::numeric_limits<float>::quiet_NaN()}, "NaN"},
      {{std::numeric_limits<float>::denorm_min()},
       "0.000000000000000000000000000000000000000000001"},
      {{std::string("a b\n\"")}, "\"a b\n\"\""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(text(c.value), c.text);
}

// Every BinOp is parenthesised whatever its precedence. Let breaks the line after "in", and a
// one-element Tuple prints as "(1)". ArrayCopy prints without the bars. An If with a null else
// prints no else. Each nested block adds two spaces of indent, and a string's blank lines stay
// unindented.
TEST(Print, Expressions) {
  Type int_ = Type::int_();
  struct Case {
    ExprKind expr;
    std::string text;
  } cases[] = {
      {binop(Binop::Add, num(1), binop(Binop::Mul, num(2), num(3))), "(1 + (2 * 3))"},
      {binop(Binop::Sub, binop(Binop::Sub, var("a"), var("b")), var("c")), "((a - b) - c)"},
      {{expr::ArrayCopy{p(num(0)), p(num(5))}}, "[0; 5]"},
      {{expr::Tuple{}}, "()"},
      {{expr::Tuple{list(num(1))}}, "(1)"},
      {{expr::ArrayLit{list(num(1), var("x"))}}, "[1, x]"},
      {{expr::New{sym("P"), list(num(1), num(2))}}, "new P(1, 2)"},
      {{expr::MethodCall{p(var("s")), sym("area"), list()}}, "s.area()"},
      {{expr::Project{p(var("t")), 1}}, "t.1"},
      {{expr::ArrayIndex{p(var("a")), p(num(0))}}, "a[0]"},
      {{expr::Cast{p(var("i")), Type::float_()}}, "i as float"},
      {{expr::Call{p(var("f")), list(num(1), num(2))}}, "f(1, 2)"},
      {{expr::Lambda{{{{}, {sym("x"), int_}}, {{}, {sym("y"), int_}}},
                     int_,
                     p(binop(Binop::Add, var("x"), var("y")))}},
       "\\(x: int, y: int) -> int. (x + y)"},
      {{expr::Let{sym("x"), std::nullopt, p(num(1)), p(var("x"))}}, "let x = 1 in\nx"},
      {{expr::Let{sym("x"), int_, p(num(1)), p(var("x"))}}, "let x: int = 1 in\nx"},
      {{expr::Return{p(var("x"))}}, "return x"},
      {{expr::Assign{p(var("x")), p(num(2))}}, "x := 2"},
      {{expr::Break{}}, "break"},
      {seq(var("a"), var("b")), "a;\nb"},
      {{expr::If{p(var("c")), p(num(1)), nullptr}}, "if c {\n  1\n}"},
      {{expr::If{p(var("c")), p(num(1)), p(num(2))}}, "if c {\n  1\n} else {\n  2\n}"},
      {{expr::While{p(var("c")), p(seq(var("a"), var("b")))}}, "while c {\n  a;\n  b\n}"},
      {{expr::Loop{p(seq({expr::If{p(var("c")), p(seq({expr::Break{}}, {expr::Break{}})), nullptr}},
                         var("x")))}},
       "loop {\n  if c {\n    break;\n    break\n  };\n  x\n}"},
      // A multi-line string keeps its own lines unindented only where blank.
      {{expr::Loop{p({expr::Const{Const{std::string("a\n\nb")}}})}}, "loop {\n  \"a\n\n  b\"\n}"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(text(c.expr), c.text);
}

// Items print in insertion order, each followed by a line break. Each annotation gets its own line
// before fn, and an empty Program prints nothing.
TEST(Print, Declarations) {
  Program program;
  program.items.push_back(StructDef{sym("P"), {Type::int_(), Type::float_()}, {}, {}});
  program.items.push_back(Interface{
      {{}, sym("Shape")},
      {MethodSig{{{}, sym("area")}, Type::func({Type::self_()}, Type::float_())},
       MethodSig{{{}, sym("scale")}, Type::func({Type::self_(), Type::int_()}, Type::unit())}}});
  program.items.push_back(Interface{{{}, sym("Empty")}, {}});
  Impl impl{{{}, sym("Shape")}, {{}, sym("P")}, {}};
  impl.methods.push_back(function("area", num(1)));
  impl.methods.push_back(function("scale", num(2)));
  program.items.push_back(std::move(impl));
  program.items.push_back(function("main", seq(var("a"), var("b")), {{"jit"}, {"secure"}}));
  Function f = function("f", var("x"));
  f.params = {{{}, {sym("x"), Type::int_()}}, {{}, {sym("y"), Type::bool_()}}};
  f.ret_ty = Spanned<Type>{{}, Type::int_()};
  program.items.push_back(std::move(f));
  EXPECT_EQ(text(program), "struct P(int, float);\n"
                           "interface Shape {\n"
                           "fn areafn(Self) -> float\n"
                           "fn scalefn(Self, int) -> ()}\n"
                           "interface Empty {\n"
                           "}\n"
                           "impl Shape for P {\n"
                           "fn area() {\n"
                           "  1\n"
                           "}\n"
                           "fn scale() {\n"
                           "  2\n"
                           "}}\n"
                           "#[jit]\n"
                           "#[secure]\n"
                           "fn main() {\n"
                           "  a;\n"
                           "  b\n"
                           "}\n"
                           "fn f(x: int, y: bool) -> int {\n"
                           "  x\n"
                           "}\n");
  EXPECT_EQ(text(Program{}), "");
}

// The parse-then-print cases show that printing can change the source text: 2.0 prints as 2, and
// [|0; 5|] prints as [0; 5].
TEST(Print, ParsedSources) {
  struct Case {
    const char* source;
    const char* text;
  } cases[] = {
      {"struct P(int, float);", "struct P(int, float);\n"},
      {"fn main() { 1 + 2 * 3 }", "fn main() {\n  (1 + (2 * 3))\n}\n"},
      {"fn main() { a - b - c }", "fn main() {\n  ((a - b) - c)\n}\n"},
      {"fn main() { [|0; 5|] }", "fn main() {\n  [0; 5]\n}\n"},
      {"#[jit] fn main() { 2.0 }", "#[jit]\nfn main() {\n  2\n}\n"},
      {"fn main() { let x = 1 in x; y }", "fn main() {\n  let x = 1 in\n  x;\n  y\n}\n"},
      {"fn main() { loop { if c { 1 } else { 2 } } }",
       "fn main() {\n  loop {\n    if c {\n      1\n    } else {\n      2\n    }\n  }\n}\n"},
      {"interface I { fn m(Self) -> int; } impl I for S { fn m(s: Self) -> int { 1 } }",
       "interface I {\nfn mfn(Self) -> int}\nimpl I for S {\nfn m(s: Self) -> int {\n  1\n}}\n"},
  };
  for (const Case& c : cases) {
    auto ast = parse(Input{c.source, "t.orv"});
    ASSERT_TRUE(ast.has_value()) << c.source;
    EXPECT_EQ(text(ast->program), c.text);
  }
}

// Building, printing and destroying a 50000-level left-nested Add chain happens inside the lambda,
// because the printer recurses once per level and the larger stack gives that depth room.
TEST(Print, DeepTreeOnTheLargeStack) {
  constexpr int depth = 50000;
  std::string printed;
  utils::run_with_large_stack([&] {
    ExprKind tree = num(0);
    for (int i = 0; i < depth; ++i)
      tree = binop(Binop::Add, std::move(tree), num(1));
    printed = text(tree);
  });
  // Each level adds "(" and " + 1)", which is 6 characters, and the innermost 0 adds 1: 50000 * 6
  // + 1 = 300001.
  EXPECT_EQ(printed.size(), depth * std::string("( + 1)").size() + 1);
  // The 50000 opening parentheses fill offsets 0 to 49999, so offset 49999 starts the innermost
  // "(0 + 1)", followed by the space of the next " + 1)".
  EXPECT_EQ(printed.substr(depth - 1, 8), "(0 + 1) ");
}

} // namespace
} // namespace orvel::ast
