#include "bc/optimize.h"
#include "source.h"

#include <gtest/gtest.h>

namespace orvel::bc {
namespace {

using enum AllocLoc;

// The places of the allocation statements of `name` at level "1", in block
// order.
std::vector<AllocLoc> placed(const std::string& source, const char* name) {
  auto compiled = testing::compile(source);
  if (!compiled) return {};
  optimize(compiled->tcx, compiled->program, OptLevel::O1);
  std::vector<AllocLoc> out;
  for (const Function& f : compiled->program.functions) {
    if (f.name.text() != name) continue;
    for (BasicBlockIdx b : f.body.block_order)
      for (const Statement& s : f.body.data(b).statements)
        if (const auto* a = std::get_if<Rvalue::Alloc>(&s.rvalue.kind)) out.push_back(a->loc);
  }
  return out;
}

// A source, and where its allocations are placed.
struct Case {
  const char* name;
  std::string source;
  std::vector<AllocLoc> expected;
};

const char* shape = R"(
struct P((int, int));
interface Shape { fn area(Self) -> int; }
impl Shape for P { fn area(self: Self) -> int { (self.0).0 } }
)";

// Objects that stay reachable after the function returns must stay on the
// heap, also where the pointer analysis follows no struct field or cast.
TEST(EscapeOnPrograms, ReachableObjectsStayOnTheHeap) {
  std::vector<Case> cases{
      {"a tuple kept inside the function",
       "fn f() -> int { let t = (1, 2) in t.0 + t.1 }",
       {Stack}},
      {"a tuple returned inside a tuple",
       "fn f() -> ((int, int),) { let t = (1, 2) in (t,) }",
       {Heap, Heap}},
      {"a tuple read back from a local struct's field and returned",
       std::string(shape) + "fn f() -> (int, int) { let b = new P((1, 2)) in b.0 }",
       {Heap, Stack}},
      {"a tuple in a struct that is returned",
       std::string(shape) + "fn f() -> P { let t = (1, 2) in new P(t) }",
       {Heap, Heap}},
      {"a struct cast to an interface that is returned",
       std::string(shape) + "fn f() -> @Shape { new P((1, 2)) as @Shape }",
       {Heap, Heap}},
      {"a tuple stored into a parameter's tuple",
       "fn f(p: ((int, int),)) -> () { p.0 := (1, 2) }",
       {Heap, Heap}},
      {"a tuple stored into an array element",
       "fn f(a: [(int, int)]) -> () { a[0] := (1, 2) }",
       {Heap, Heap}},
      {"a tuple captured by a returned closure",
       "fn f() -> fn() -> int { let t = (1, 2) in \\() -> int. t.0 }",
       {Heap}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(placed(c.source, "f"), c.expected) << c.name;
}

// A loop's allocation lives on the stack only where each round can reuse
// the entry of the round before; otherwise every round would keep one.
TEST(EscapeOnPrograms, LoopAllocationsReuseTheirEntryOrStayOnTheHeap) {
  // Sources here are loop bodies, and `expected` leaves out `first`.
  std::vector<Case> cases{
      {"read through a field", "let t = (i, 1) in s := s + t.1", {Stack}},
      {"stored into another tuple",
       "let a = (i, 1) in let b = (a, 2) in s := s + (b.0).1",
       {Heap, Stack}},
      {"compared with a tuple made before the loop",
       "let t = (i, 1) in if t == first { s := s + 1 } else { s := s + 2 }",
       {Heap}},
      {"kept for the next round", "let t = (i, 1) in s := s + prev.0; prev := t", {Heap}},
  };
  for (const auto& c : cases) {
    std::string source = "fn f() -> int { let s = 0 in let i = 0 in let first = (0, 0) in "
                         "let prev = first in while i < 3 { " +
                         c.source + "; i := i + 1 }; s + first.0 + prev.0 }";
    std::vector<AllocLoc> expected{Stack};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(placed(source, "f"), expected) << c.name;
  }
  EXPECT_EQ(placed("fn f() -> int { let a = (1, 2) in let b = (a, 3) in (b.0).1 }", "f"),
            (std::vector<AllocLoc>{Stack, Stack}))
      << "stored into another tuple outside a loop";
}

} // namespace
} // namespace orvel::bc
