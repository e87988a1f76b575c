// Tiered compilation end to end: programs compiled from source, run with the
// JIT enabled, and the state the runtime is left in.
#include <gtest/gtest.h>

#include "interp/interp.h"
#include "rt/runtime.h"
#include "source.h"
#include "utils/log.h"

namespace orvel::rt {
namespace {

// What one run of main left behind: everything printed to stdout, and the message of the first
// step that failed, if any.
struct Outcome {
  std::string stdout_;
  std::string error; // empty when main returned
};

// Registers the program, looks up main and calls it with no arguments, stopping at the first step
// that fails and keeping that step's message. Stdout is captured around all three steps, so output
// printed before a trap or a failed assert is still recorded.
Outcome run_main(const Runtime& rt, bc::Program program) {
  Outcome outcome;
  ::testing::internal::CaptureStdout();
  if (auto ok = rt.register_(std::move(program)); !ok) {
    outcome.error = ok.error().message;
  } else if (auto main = rt.function(Symbol::main()); !main) {
    outcome.error = main.error().message;
  } else if (auto result = rt.call_toplevel(*main, {}); !result) {
    outcome.error = result.error().message;
  }
  outcome.stdout_ = ::testing::internal::GetCapturedStdout();
  return outcome;
}

// Runs `source` with the JIT enabled (or not); the runtime stays for inspection.
struct Program {
  explicit Program(const std::string& source, bool disable_jit = false,
                   bc::OptLevel level = bc::OptLevel::O0) {
    // A source that does not compile has failed the test already; it runs
    // as an empty program.
    auto compiled = bc::testing::compile_optimized(source, level);
    // A fresh type context paired with an empty program lets the runtime still be built, so the
    // test reaches its own expectations.
    if (!compiled) compiled.emplace(tir::Tcx::new_(0), bc::Program{});
    auto& [tcx, program] = *compiled;
    auto made = Runtime::new_(std::move(tcx), disable_jit, make_interpreter());
    if (!made) ADD_FAILURE() << made.error().message;
    rt.emplace(std::move(*made));
    outcome = run_main(*rt, std::move(program));
  }
  // Reads the runtime's call metrics for `name`; a function with no entry reads as 0, so an
  // uncounted function and an uncalled one look alike.
  std::uint64_t calls(const char* name) const {
    auto metrics = rt->metrics();
    auto it = metrics->calls.find(Symbol::new_(name));
    return it == metrics->calls.end() ? 0 : it->second;
  }
  // The module name recorded for `name`'s current version. In these tests "host" marks a function
  // left to the interpreter, and a compiled function carries its own name.
  std::string module(const char* name) const {
    return std::string(rt->functions()->at(Symbol::new_(name)).module.text());
  }
  // True when the runtime's coverage metrics hold `name`.
  bool covered(const char* name) const {
    return rt->metrics()->coverage.contains(Symbol::new_(name));
  }

  // Filled in the constructor once the runtime is made, and kept so tests can inspect metrics and
  // functions after main returns.
  std::optional<Runtime> rt;
  Outcome outcome;
};

constexpr const char* kCalls = R"(
fn once(x: int) -> int { x + 1 }
fn twice(x: int) -> int { x * 2 }
fn thrice(x: int) -> int { x - 1 }
fn main() {
  println(int_to_string(once(1)));
  println(int_to_string(twice(1) + twice(2)));
  println(int_to_string(thrice(1) + thrice(2) + thrice(3)))
}
)";

// once runs once and stays in "host" (2). twice's second call compiles it, so both calls count
// (2+4=6). thrice counts only its first two calls, and its third runs compiled (0+1+2=3).
TEST(Tiering, TheSecondCallCompiles) {
  Program run(kCalls);
  EXPECT_EQ(run.outcome.error, "");
  EXPECT_EQ(run.outcome.stdout_, "2\n6\n3\n");
  EXPECT_EQ(run.calls("once"), 1u);
  EXPECT_EQ(run.module("once"), "host");
  EXPECT_EQ(run.calls("twice"), 2u);
  EXPECT_EQ(run.module("twice"), "twice");
  // The third call reaches the compiled code, which counts nothing.
  EXPECT_EQ(run.calls("thrice"), 2u);
  EXPECT_EQ(run.module("thrice"), "thrice");
}

// With the JIT disabled no call is counted and nothing leaves "host", not even the
// #[jit]-annotated direct.
TEST(Tiering, DisabledCountsAndCompilesNothing) {
  Program run(std::string("#[jit]\nfn direct(x: int) -> int { x }\n") + kCalls,
              /*disable_jit=*/true);
  EXPECT_EQ(run.outcome.error, "");
  EXPECT_TRUE(run.rt->metrics()->calls.empty());
  EXPECT_EQ(run.module("thrice"), "host");
  EXPECT_EQ(run.module("direct"), "host");
}

// g is taken from f before f is compiled, so all three calls through g count, even after f
// compiles at the second (2+3+4=9). h is taken afterwards and reaches the compiled f uncounted
// (5), giving 14.
TEST(Tiering, ClosuresKeepTheVersionOfTheirCreation) {
  Program run(R"(
fn f(x: int) -> int { x + 1 }
fn main() {
  let g = f in
  let a = g(1) + g(2) + g(3) in
  let h = f in
  println(int_to_string(a + h(4)))
}
)");
  EXPECT_EQ(run.outcome.error, "");
  EXPECT_EQ(run.outcome.stdout_, "14\n");
  EXPECT_EQ(run.calls("f"), 3u);
  EXPECT_EQ(run.module("f"), "f");
}

// f is compiled when the program is registered, so its single call is never counted and f never
// enters coverage.
TEST(Tiering, AnnotatedFunctionsAreCompiledAtRegistration) {
  Program run(R"(
#[jit]
fn f(x: int) -> int { x + 1 }
fn main() { println(int_to_string(f(1))) }
)");
  EXPECT_EQ(run.outcome.error, "");
  EXPECT_EQ(run.outcome.stdout_, "2\n");
  EXPECT_EQ(run.module("f"), "f");
  EXPECT_EQ(run.calls("f"), 0u);
  EXPECT_FALSE(run.covered("f"));
}

// Debug logging is turned on and stderr captured to find why make cannot be compiled. The filter
// is reset before the expectations so later tests run quiet. make stays in "host", and the program
// still runs correctly.
TEST(Tiering, UntranslatableFunctionsStayInterpreted) {
  log::set_filter("orvel::rt=debug");
  ::testing::internal::CaptureStderr();
  Program run(R"(
struct S(int);
interface I { fn m(Self) -> int; }
#[jit]
fn make(n: int) -> @I { new S(n) as @I }
impl I for S { fn m(s: Self) -> int { s.0 } }
fn get(i: @I) -> int { i.m() }
fn main() { assert(get(make(1)) == 1) }
)");
  std::string log = ::testing::internal::GetCapturedStderr();
  log::set_filter("");
  EXPECT_EQ(run.outcome.error, "");
  EXPECT_EQ(run.module("make"), "host");
  EXPECT_NE(
      log.find("make stays interpreted: reference to S__I__m, not yet known has no translation"),
      std::string::npos)
      << log;
}

// Counts logged module records: in kCalls only twice and thrice reach a second call, so exactly
// two modules appear. Searching from at + 1 keeps one record from being counted twice. After the
// filter is reset, a second run writes nothing to stderr.
TEST(Tiering, EachCompiledModuleIsLoggedAtDebug) {
  log::set_filter("orvel::rt=debug");
  ::testing::internal::CaptureStderr();
  Program run(kCalls);
  std::string log = ::testing::internal::GetCapturedStderr();
  log::set_filter("");
  std::size_t records = 0;
  for (auto at = log.find("Wasm:\n(module"); at != std::string::npos;
       at = log.find("Wasm:\n(module", at + 1))
    ++records;
  EXPECT_EQ(records, 2u) << log;

  ::testing::internal::CaptureStderr();
  Program quiet(kCalls);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// Compiled code computes what the interpreter computes and fails alike, with
// values of every kind passed between the tiers.
TEST(Tiering, CompiledCodeAgreesWithTheInterpreter) {
  // The functions in `compiled` must have left "host". `error` is empty when main returns.
  struct Case {
    const char* source;
    std::vector<const char*> compiled;
    const char* stdout_;
    const char* error;
  };
  // First case: min is -2^31. div(min, -1) wraps to -2^31 and rem(min, -1) is 0, while 7 / -2
  // truncates to -3. As in Wasm, shift counts are taken modulo 32, so 3 << 33 is 6 and 3 >> -33 is
  // 3 >> 31, which is 0. div(1, 0) then traps after four lines were printed.
  const Case cases[] = {
      {R"(
#[jit]
fn div(a: int, b: int) -> int { a / b }
#[jit]
fn rem(a: int, b: int) -> int { a % b }
#[jit]
fn shifts(a: int, b: int) -> int { (a << b) + (a >> (0 - b)) }
fn main() {
  let min = 0 - 2147483647 - 1 in
  println(int_to_string(div(min, 0 - 1)));
  println(int_to_string(rem(min, 0 - 1)));
  println(int_to_string(div(7, 0 - 2)));
  println(int_to_string(shifts(3, 33)));
  println(int_to_string(div(1, 0)))
}
)",
       {"div", "rem", "shifts"},
       "-2147483648\n0\n-3\n6\n",
       "wasm trap: integer divide by zero"},
      {R"(
struct P(int, float);
#[jit]
fn make(n: int) -> [(int, P)] {
  let a = [| (0, new P(0, 0.5)); n |] in
  let i = 0 in
  while i < n { a[i] := (i, new P(i * 2, i as float)); i := i + 1 };
  a
}
#[jit]
fn sum(a: [(int, P)], n: int) -> float {
  let s = 0.0 in
  let i = 0 in
  while i < n { let e = a[i] in let p = e.1 in s := s + (p.0 as float) + p.1; i := i + 1 };
  s
}
#[jit]
fn adder(k: int) -> fn(int) -> int { \(x: int) -> int. x + k }
fn main() {
  let a = make(4) in
  println(float_to_string(sum(a, 4)));
  let add = adder(10) in
  println(int_to_string(add(5)));
  let e = a[3] in let p = e.1 in
  println(int_to_string(p.0) ^ " " ^ float_to_string(p.1))
}
)",
       {"make", "sum", "adder"},
       "18\n15\n6 3\n",
       ""},
      {R"(
struct C(float);
interface Shape { fn area(Self) -> float; fn grow(Self, float) -> (); }
impl Shape for C {
  fn area(c: Self) -> float { c.0 * 2.0 }
  fn grow(c: Self, k: float) -> () { c.0 := c.0 + k }
}
#[jit]
fn wrap(x: float) -> @Shape { new C(x) as @Shape }
#[jit]
fn total(a: [@Shape], n: int) -> float {
  let s = 0.0 in
  let i = 0 in
  while i < n { let shape: @Shape = a[i] in shape.grow(1.0); s := s + shape.area(); i := i + 1 };
  s
}
fn main() {
  let a = [wrap(1.0), new C(2.0) as @Shape] in
  println(float_to_string(total(a, 2)));
  let first: @Shape = a[0] in
  println(float_to_string(first.area()))
}
)",
       {"wrap", "total", "C__Shape__area"},
       "10\n4\n",
       ""},
  };
  // Each source runs twice, once with the JIT and once without. Both runs must print the same text
  // and end with the same error.
  for (const Case& c : cases) {
    // Second case: make(4) stores (i, P(2i, i)) for i from 0 to 3. sum adds 2i + i for a total of
    // 18, adder(10)(5) is 15, and a[3] holds P(6, 3.0).
    Program compiled(c.source);
    // Third case: total grows C(1) and C(2) to C(2) and C(3), so the areas are 4 + 6 = 10.
    // C__Shape__area compiles at its second call inside total. first.area() then prints 4, so the
    // growth made in compiled code is visible to interpreted code.
    Program interpreted(c.source, /*disable_jit=*/true);
    for (const char* name : c.compiled)
      EXPECT_EQ(compiled.module(name), name);
    EXPECT_EQ(compiled.outcome.stdout_, c.stdout_);
    EXPECT_EQ(compiled.outcome.error, c.error);
    EXPECT_EQ(interpreted.outcome.stdout_, c.stdout_);
    EXPECT_EQ(interpreted.outcome.error, c.error);
  }
}

TEST(Tiering, AFailedAssertStopsCompiledCode) {
  Program run(R"(
#[jit]
fn main() { assert(1 < 0); println("after") }
)");
  EXPECT_EQ(run.outcome.stdout_, "");
  EXPECT_EQ(run.outcome.error, "function panicked with error: assertion `1 < 0` failed on line 3");
}

// Compiled recursion nests as deep as interpreted recursion: main and the
// lambda's activations fill the limit exactly, and one more call traps. The
// first round compiles the lambda; the closure of the second reaches it.
TEST(Tiering, CompiledCallsNestToTheLimit) {
  // Round one calls the recursive lambda with 1 and prints 1. Round two calls it with `depth`, and
  // the call to k nests k+1 lambda activations.
  auto source = [](std::uint32_t depth) {
    return R"(
fn main() {
  let fs = [\(k: int) -> int. k] in
  let i = 0 in
  while i < 2 {
    fs[0] := \(k: int) -> int. if k == 0 { 0 } else { 1 + (fs[0])(k - 1) };
    println(int_to_string((fs[0])(if i == 0 { 1 } else { )" +
           std::to_string(depth) + R"( })));
    i := i + 1
  }
}
)";
  };
  // depth = kMaxCallDepth-2 gives kMaxCallDepth-1 lambda activations plus main, exactly the limit.
  Program full(source(wasm::kMaxCallDepth - 2));
  EXPECT_EQ(full.module("__closure1"), "__closure1");
  EXPECT_EQ(full.outcome.error, "");
  EXPECT_EQ(full.outcome.stdout_, "1\n" + std::to_string(wasm::kMaxCallDepth - 2) + "\n");
  // One more level exceeds the limit in round two, so only round one's "1" is printed.
  Program over(source(wasm::kMaxCallDepth - 1));
  EXPECT_EQ(over.outcome.error, "wasm trap: call stack exhausted");
  EXPECT_EQ(over.outcome.stdout_, "1\n");
}

// A tuple past the struct field limit fails alike in every tier and at both
// levels (on the stack at -O1): compiled code leaves a function that has one
// interpreted, whether compiled at registration or at its second call.
TEST(Tiering, ATupleOfTooManyFieldsFailsInEveryTier) {
  // "k" plus kMaxTupleFields zeros makes a tuple one field past the limit, and t.kMaxTupleFields
  // reads its last field.
  std::string fields = "k";
  for (std::size_t i = 1; i <= kMaxTupleFields; ++i)
    fields += ", 0";
  const std::string wide = "fn wide(k: int) -> int { if k == 0 { 0 } else { let t = (" + fields +
                           ") in t.0 + t." + std::to_string(kMaxTupleFields) + " } }\n";
  // wide(0) returns 0 without building the tuple. Two such calls let the unannotated JIT tier
  // compile wide before wide(1) builds the tuple.
  const std::string main = "fn main() { println(int_to_string(wide(0) + wide(0) + wide(1))) }\n";
  struct Tier {
    bool annotated, disable_jit;
  };
  for (bc::OptLevel level : {bc::OptLevel::O0, bc::OptLevel::O1}) {
    // The three tiers are: interpreter only, JIT compiling at the second call, and JIT compiling
    // at registration.
    for (Tier tier : {Tier{false, true}, Tier{false, false}, Tier{true, false}}) {
      Program run((tier.annotated ? "#[jit]\n" : "") + wide + main, tier.disable_jit, level);
      EXPECT_EQ(run.outcome.error, "Tuple has too many fields");
      EXPECT_EQ(run.outcome.stdout_, "");
      EXPECT_EQ(run.module("wide"), "host");
    }
  }
}

} // namespace
} // namespace orvel::rt
