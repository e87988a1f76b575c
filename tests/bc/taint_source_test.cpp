/*
 * Compiles small programs after a shared prelude and runs taint analysis on each one, checking
 * which programs let a secret reach output. secret() is marked #[secure], and the prelude supplies
 * structs, an interface with an implementation, and helpers that call a function value. Each case
 * expects either a fragment of the source line of the reported call or no report at all. The cases
 * cover tuples, arrays, structs, interface casts, closures and their captures, function values,
 * calls under a secret condition, partial overwrites, aliased parameters and recursive closures
 * held in an array.
 */
#include "bc/taint/checker.h"
#include "source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

namespace orvel::bc::taint {
namespace {

// The prelude ends in a newline so each body starts on its own line; secret() is its only
// #[secure] function and the source of every secret in the cases.
const char* prelude = R"(#[secure]
fn secret() -> int { 42 }
struct Box(int);
struct Pair(int, int);
interface Get { fn get(Self) -> int; }
impl Get for Box { fn get(b: Self) -> int { b.0 } }
fn apply(f: fn(int) -> int, x: int) -> int { f(x) }
fn say(f: fn(string) -> (), s: string) -> () { f(s) }
fn ignore(s: string) -> () { () }
)";

// The source line of the call the check reports; absent when the program
// passes.
std::optional<std::string> reported_line(const std::string& body) {
  // Offsets in the error span refer to this combined text, prelude included.
  const std::string source = prelude + body;
  auto compiled = testing::compile(source);
  // A compile failure returns a marker string, not nullopt, so a case that expects no report fails
  // instead of passing by accident.
  if (!compiled) return "(not compiled)";
  auto result = taint::analyze(compiled->tcx, compiled->program);
  if (result) return std::nullopt;
  // Cuts the line that holds the span's start: from just after the newline before it to the next
  // newline.
  std::size_t start = result.error().span.start;
  std::size_t begin = source.rfind('\n', start);
  // If no newline comes before the start, the line is the first one and begins at offset 0.
  begin = begin == std::string::npos ? 0 : begin + 1;
  // On the last line find gives npos, and substr then takes the rest of the text.
  return source.substr(begin, source.find('\n', start) - begin);
}

TEST(TaintOnPrograms, LeaksAreReportedAndCleanProgramsPass) {
  struct Case {
    const char* name;
    // The body is appended to the prelude and defines main plus any helpers it needs.
    const char* body;
    std::optional<std::string> reported; // a part of the reported call's line
  };
  // The cases mostly come in pairs: a leak, and a near twin that must pass. Fields of tuples and
  // structs are tracked apart, so a clean field next to a secret one passes. A leak inside a
  // callee is reported on the callee's line, for say the prelude's "{ f(s) }". A print of a
  // constant after a secret branch passes, but calling a function that prints, directly or through
  // another, under a secret condition is reported at the if. In the recursive case with n = 1 the
  // arguments are swapped, so the secret lands in u.
  const Case cases[] = {
      {"a callee returns a secret in a tuple",
       "fn pair() -> (int, int) { (secret(), 1) }\n"
       "fn main() -> () { let t = pair() in println(int_to_string(t.0)) }",
       "println(int_to_string(t.0))"},
      {"a callee returns the clean field of a tuple next to a secret one",
       "fn pair() -> (int, int) { (secret(), 1) }\n"
       "fn main() -> () { let t = pair() in println(int_to_string(t.1)) }",
       std::nullopt},
      {"a callee returns a secret in an array",
       "fn one() -> [int] { [secret()] }\n"
       "fn main() -> () { let a = one() in println(int_to_string(a[0])) }",
       "println(int_to_string(a[0]))"},
      {"a callee returns a secret nested in an array of tuples",
       "fn rows() -> [(int, int)] { [(1, secret())] }\n"
       "fn main() -> () { let r = rows() in let row = r[0] in println(int_to_string(row.1)) }",
       "println(int_to_string(row.1))"},
      {"a struct passed to a function that prints its field",
       "fn show(b: Box) -> () { println(int_to_string(b.0)) }\n"
       "fn main() -> () { show(new Box(secret())) }",
       "fn show(b: Box)"},
      {"a struct's clean field printed by a callee",
       "fn show(p: Pair) -> () { println(int_to_string(p.1)) }\n"
       "fn main() -> () { show(new Pair(secret(), 2)) }",
       std::nullopt},
      {"a value read through an interface method on a cast",
       "fn main() -> () { let b = new Box(secret()) in println(int_to_string((b as @Get).get())) }",
       "(b as @Get).get()"},
      {"an interface value whose method a callee calls",
       "fn show(g: @Get) -> () { println(int_to_string(g.get())) }\n"
       "fn main() -> () { show(new Box(secret()) as @Get) }",
       "fn show(g: @Get)"},
      {"a closure prints what it captured",
       "fn main() -> () {\n"
       "  let s = secret() in\n"
       "  let f = \\(n: int) -> int. (println(int_to_string(s)); n) in\n"
       "  f(1); ()\n"
       "}",
       "println(int_to_string(s))"},
      {"a closure returns what it captured",
       "fn main() -> () {\n"
       "  let s = secret() in\n"
       "  let f = \\(n: int) -> int. n + s in\n"
       "  println(int_to_string(f(1)))\n"
       "}",
       "println(int_to_string(f(1)))"},
      {"a closure passed to a function returns what it captured",
       "fn main() -> () { let s = secret() in println(int_to_string(apply(\\(n: int) -> int. n + "
       "s, 1))) }",
       "println(int_to_string(apply("},
      {"a closure keeps a secret in its environment for its next call",
       "fn main() -> () {\n"
       "  let c = 0 in\n"
       "  let f = \\(k: int) -> int. (if k > 0 { c := secret() } else { println(int_to_string(c)) "
       "}; 0) in\n"
       "  f(1); f(0); ()\n"
       "}",
       "println(int_to_string(c))"},
      {"a closure captures a secret it neither uses nor prints",
       "fn main() -> () {\n"
       "  let s = secret() in\n"
       "  let f = \\(n: int) -> int. (println(int_to_string(n)); n + 1) in\n"
       "  println(int_to_string(f(1)))\n"
       "}",
       std::nullopt},
      {"println reached through a function value",
       "fn main() -> () { say(println, int_to_string(secret())) }", "{ f(s) }"},
      {"println through a function value with public data while a secret exists",
       "fn main() -> () { let s = secret() in say(println, \"public\") }", std::nullopt},
      {"println chosen by a local between two functions",
       "fn main() -> () {\n"
       "  let f = if 1 > 0 { println } else { ignore } in\n"
       "  f(int_to_string(secret()))\n"
       "}",
       "f(int_to_string(secret()))"},
      {"a secret assignment inside an if whose join prints a constant",
       "fn main() -> () { let x = 0 in if secret() > 0 { x := 1 } else { () }; println(\"done\") }",
       std::nullopt},
      {"a function that prints a constant called under a secret condition",
       "fn g() -> () { println(\"x\") }\n"
       "fn main() -> () { if secret() > 0 { g() } else { () } }",
       "if secret() > 0 { g() }"},
      {"a function that prints through another called under a secret condition",
       "fn h() -> () { println(\"x\") }\n"
       "fn g() -> () { h() }\n"
       "fn main() -> () { if secret() > 0 { g() } else { () } }",
       "if secret() > 0 { g() }"},
      {"a function that prints nothing called under a secret condition",
       "fn g() -> int { 1 }\n"
       "fn main() -> () { if secret() > 0 { g() } else { 0 }; println(\"done\") }",
       std::nullopt},
      {"an array element overwritten does not clean the other elements",
       "fn main() -> () { let a = [secret(), 2] in a[1] := 0; let v = a[0] in "
       "println(int_to_string(v)) }",
       "println(int_to_string(v))"},
      {"a field of an object made in a loop overwritten in a later iteration",
       "fn main() -> () {\n"
       "  let keep = [(0, 0)] in\n"
       "  let i = 0 in\n"
       "  while i < 2 {\n"
       "    let t = (0, 0) in\n"
       "    t.0 := 1;\n"
       "    let v = (keep[0]).0 in\n"
       "    println(int_to_string(v));\n"
       "    t.0 := secret();\n"
       "    keep[0] := t;\n"
       "    i := i + 1\n"
       "  }\n"
       "}",
       "println(int_to_string(v));"},
      {"a callee writes a secret through one parameter and prints the other, bound to one object",
       "fn f(a: (int,), b: (int,)) -> () { a.0 := secret(); println(int_to_string(b.0)) }\n"
       "fn main() -> () { let t = (0,) in f(t, t) }",
       "println(int_to_string(b.0))"},
      {"the same callee given two objects",
       "fn f(a: (int,), b: (int,)) -> () { a.0 := secret(); println(int_to_string(b.0)) }\n"
       "fn main() -> () { let t = (0,) in let u = (0,) in f(t, u) }",
       std::nullopt},
      {"two struct parameters bound to one object",
       "fn f(a: Box, b: Box) -> () { a.0 := secret(); println(int_to_string(b.0)) }\n"
       "fn main() -> () { let t = new Box(0) in f(t, t) }",
       "println(int_to_string(b.0))"},
      {"two fields of one tuple parameter holding one object",
       "fn f(x: ((int,), (int,))) -> () {\n"
       "  let p = x.0 in let q = x.1 in p.0 := secret(); println(int_to_string(q.0))\n"
       "}\n"
       "fn main() -> () { let t = (0,) in f((t, t)) }",
       "println(int_to_string(q.0))"},
      {"a recursive closure writes a secret into the object its caller passed second",
       "fn main() -> () {\n"
       "  let t = (0,) in\n"
       "  let u = (0,) in\n"
       "  let fs = [| (\\(a: (int,), b: (int,), n: int) -> (). ()); 1 |] in\n"
       "  (fs[0]) := (\\(a: (int,), b: (int,), n: int) -> (). (if n == 0 { a.0 := secret() } "
       "else { (fs[0])(b, a, n - 1) }));\n"
       "  (fs[0])(t, u, 1);\n"
       "  println(int_to_string(u.0))\n"
       "}",
       "println(int_to_string(u.0))"},
      {"a recursive closure prints the secret its recursive call passes",
       "fn main() -> () {\n"
       "  let fs = [| (\\(x: int, n: int) -> (). ()); 1 |] in\n"
       "  (fs[0]) := (\\(x: int, n: int) -> (). (if n == 0 { println(int_to_string(x)) } "
       "else { (fs[0])(secret(), n - 1) }));\n"
       "  (fs[0])(0, 1)\n"
       "}",
       "println(int_to_string(x))"},
      {"a recursive closure given clean data while a secret exists",
       "fn main() -> () {\n"
       "  let s = secret() in\n"
       "  let fs = [| (\\(n: int, x: int) -> int. 0); 1 |] in\n"
       "  (fs[0]) := (\\(n: int, x: int) -> int. (if n == 0 { x } else { (fs[0])(n - 1, x) }));\n"
       "  println(int_to_string((fs[0])(3, 5)))\n"
       "}",
       std::nullopt},
  };
  for (const Case& c : cases) {
    // Each body is compiled and checked on its own, so one case cannot affect another.
    std::optional<std::string> line = reported_line(c.body);
    // The expected fragment only has to occur somewhere in the reported line, and a missing report
    // shows as "passed" in the failure message.
    if (c.reported)
      EXPECT_TRUE(line && line->find(*c.reported) != std::string::npos)
          << c.name << ": " << line.value_or("passed");
    else
      EXPECT_EQ(line, std::nullopt) << c.name;
  }
}

} // namespace
} // namespace orvel::bc::taint
