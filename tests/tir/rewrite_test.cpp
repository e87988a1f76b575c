// The typed-IR text after desugaring and closure conversion, with and without
// PRINT_TYPES.
#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>

#include "build.h"
#include "tir/print.h"
#include "tir/tcx.h"

namespace orvel::tir {
namespace {

using namespace build;
using ast::Binop;

const Type I = Type::int_(), F = Type::float_();

// Typechecks the program and prints the result. On failure it records a non-fatal failure carrying
// the message and returns an empty string, so the caller's comparison also fails and shows the
// expected text.
std::string checked_text(ast::Ast ast) {
  auto result = typecheck(ast);
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().message);
  std::ostringstream out;
  if (result) out << result->second;
  return out.str();
}

// Any test in this fixture may set PRINT_TYPES. Clearing it on teardown keeps the type suffixes
// out of tests that expect plain text.
class PrintTypes : public testing::Test {
protected:
  void TearDown() override { unsetenv("PRINT_TYPES"); }
};

// Only whether PRINT_TYPES is set matters, not its value: the empty string here, and "1" and "yes"
// below, all turn the suffixes on.
TEST_F(PrintTypes, SuffixOnEveryNodeOnlyWhenSet) {
  auto prog = [] {
    return program(fn("f", {param("x", I)}, I, bin(Binop::Add, var("x"), int_(1))));
  };
  unsetenv("PRINT_TYPES");
  // Every printed function starts with an `env: ()` parameter, even one with no captures.
  EXPECT_EQ(checked_text(prog()), "fn f(env: (), x: int) -> int {\n  x + 1\n}\n");
  setenv("PRINT_TYPES", "", 1);
  // Each node's type follows the node. The sum therefore reads `x @int + 1 @int`, followed by the
  // sum's own `@int`.
  EXPECT_EQ(checked_text(prog()), "fn f(env: (), x: int) -> int {\n  x @int + 1 @int @int\n}\n");
}

TEST_F(PrintTypes, StructsPrintAsTuples) {
  auto prog = [] {
    return program(struct_("P", {I, F}),
                   fn("main", {}, Type::struct_(sym("P")), new_("P", list(int_(1), float_(2)))));
  };
  // The struct literal prints as a plain tuple. Only its suffix, `@P`, keeps the struct's name.
  EXPECT_EQ(checked_text(prog()), "fn main(env: ()) -> P {\n  (1, 2)\n}\n");
  setenv("PRINT_TYPES", "1", 1);
  EXPECT_EQ(checked_text(prog()), "fn main(env: ()) -> P {\n  (1 @int, 2 @float) @P\n}\n");
}

TEST_F(PrintTypes, BlockSuffixFollowsClosingBrace) {
  setenv("PRINT_TYPES", "yes", 1);
  // A function with no given result type prints `-> ()`.
  EXPECT_EQ(checked_text(program(fn("main", {}, {}, loop(brk())))),
            "fn main(env: ()) -> () {\n  loop {\n    break @()\n  } @()\n}\n");
}

TEST(PrintTir, IfWithoutElse) {
  // Built by hand with a null else branch, which prints as an if with no else part.
  Expr e{ExprKind{expr::If{boxed({ExprKind{expr::Var{sym("c")}}, Type::bool_(), {}}),
                           boxed({ExprKind{expr::Tuple{}}, Type::unit(), {}}), nullptr}},
         Type::unit(),
         {}};
  std::ostringstream out;
  out << e;
  EXPECT_EQ(out.str(), "if c {\n  ()\n}");
}

TEST(PrintTir, BlankLinesInsideBlocksStayUnindented) {
  // A string constant spanning lines, one of them only white space (U+3000).
  Expr text{ExprKind{expr::Const{ast::Const{std::string("a\n \u3000\nb")}}}, Type::string(), {}};
  Expr e{ExprKind{expr::Loop{boxed(std::move(text))}}, Type::unit(), {}};
  std::ostringstream out;
  out << e;
  // The whitespace-only line inside the string keeps its text but gets no indent, while `b` gets
  // the block's two spaces.
  EXPECT_EQ(out.str(), "loop {\n  \"a\n \u3000\n  b\"\n}");
}

// `while c { b }` becomes `loop { if c { b } else { break } }`, and the innermost if without an
// else gains `else { () }`.
TEST(Desugar, WhileBecomesLoopWithBreak) {
  EXPECT_EQ(
      checked_text(program(
          fn("main", {}, {}, while_(bool_(true), while_(bool_(false), if_(bool_(true), unit())))))),
      "fn main(env: ()) -> () {\n"
      "  loop {\n"
      "    if true {\n"
      "      loop {\n"
      "        if false {\n"
      "          if true {\n"
      "            ()\n"
      "          } else {\n"
      "            ()\n"
      "          }\n"
      "        } else {\n"
      "          break\n"
      "        }\n"
      "      }\n"
      "    } else {\n"
      "      break\n"
      "    }\n"
      "  }\n"
      "}\n");
}

TEST(Closures, GlobalReferencesBecomeClosures) {
  // Global functions, including the stdlib `print`, are called through closures with empty
  // environments.
  EXPECT_EQ(checked_text(program(
                fn("f", {param("x", I)}, I, var("x")),
                fn("main", {}, {},
                   seq(call(var("f"), list(int_(1))), call(var("print"), list(str("hi"))))))),
            "fn f(env: (), x: int) -> int {\n  x\n}\n"
            "fn main(env: ()) -> () {\n  closure(f, [])(1);\n  closure(print, [])(\"hi\")\n}\n");
}

TEST(Closures, CapturesReadFromEnv) {
  // let x = 1 in let y = 2 in \(z) -> x + y + z
  auto body = let(
      "x", {}, int_(1),
      let("y", {}, int_(2),
          seq(var("x"), seq(var("y"), lambda({param("z", I)}, I,
                                             bin(Binop::Add, bin(Binop::Add, var("x"), var("y")),
                                                 var("z")))))));
  // The captured variables fill env in the order x, y and are read as env.0 and env.1. The lifted
  // function prints before main.
  EXPECT_EQ(checked_text(program(fn("main", {}, Type::func({I}, I), std::move(body)))),
            "fn __closure0(env: (int, int), z: int) -> int {\n  env.0 + env.1 + z\n}\n"
            "fn main(env: ()) -> fn(int) -> int {\n  let x: int = 1 in\n  let y: int = 2 in\n"
            "  x;\n  y;\n  closure(__closure0, [x, y])\n}\n");
}

TEST(Closures, CaptureOnlyWhatTheBodyReads) {
  // let x = 1 in let y = 2 in x; y; \(z) -> y + z: x, read before, is not captured.
  auto body =
      let("x", {}, int_(1),
          let("y", {}, int_(2),
              seq(var("x"),
                  seq(var("y"), lambda({param("z", I)}, I, bin(Binop::Add, var("y"), var("z")))))));
  // Only y is captured, so the env tuple has a single field.
  EXPECT_EQ(checked_text(program(fn("main", {}, Type::func({I}, I), std::move(body)))),
            "fn __closure0(env: (int), z: int) -> int {\n  env.0 + z\n}\n"
            "fn main(env: ()) -> fn(int) -> int {\n  let x: int = 1 in\n  let y: int = 2 in\n"
            "  x;\n  y;\n  closure(__closure0, [y])\n}\n");
}

TEST(Closures, NestedLambdasLiftInPostOrder) {
  // f: \() -> (\() -> x) with x captured by both; g: \() -> ().
  auto inner = [] { return lambda({}, I, var("x")); };
  auto f = fn("f", {param("x", I)}, {}, seq(lambda({}, Type::func({}, I), inner()), unit()));
  auto g = fn("g", {}, {}, seq(lambda({}, Type::unit(), unit()), unit()));
  // Lambdas are numbered outer first: f's outer lambda is __closure0, its inner one __closure1,
  // and g's lambda __closure2. They are printed inner first, and every lifted function precedes f
  // and g. The inner closure takes x from its enclosing closure's env.0.
  EXPECT_EQ(checked_text(program(std::move(f), std::move(g))),
            "fn __closure1(env: (int)) -> int {\n  env.0\n}\n"
            "fn __closure0(env: (int)) -> fn() -> int {\n  closure(__closure1, [env.0])\n}\n"
            "fn __closure2(env: ()) -> () {\n  ()\n}\n"
            "fn f(env: (), x: int) -> () {\n  closure(__closure0, [x]);\n  ()\n}\n"
            "fn g(env: ()) -> () {\n  closure(__closure2, []);\n  ()\n}\n");
}

TEST(Closures, AssignmentToCaptureWritesEnv) {
  auto body = let("x", {}, int_(1),
                  seq(var("x"), seq(lambda({}, Type::unit(), assign(var("x"), int_(2))), unit())));
  // Assigning to a captured variable inside the lambda writes the env field instead.
  EXPECT_EQ(checked_text(program(fn("main", {}, {}, std::move(body)))),
            "fn __closure0(env: (int)) -> () {\n  env.0 = 2\n}\n"
            "fn main(env: ()) -> () {\n  let x: int = 1 in\n  x;\n"
            "  closure(__closure0, [x]);\n  ()\n}\n");
}

TEST(Closures, LocalNamedLikeLaterFunctionStaysLocal) {
  // The local g in f keeps its let binding and is not turned into a closure over the later
  // function g.
  EXPECT_EQ(checked_text(
                program(fn("f", {}, I, let("g", {}, int_(1), var("g"))), fn("g", {}, {}, unit()))),
            "fn f(env: ()) -> int {\n  let g: int = 1 in\n  g\n}\n"
            "fn g(env: ()) -> () {\n  ()\n}\n");
}

} // namespace
} // namespace orvel::tir
