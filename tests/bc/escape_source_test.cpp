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

const char* shape = R"(
struct P((int, int));
interface Shape { fn area(Self) -> int; }
impl Shape for P { fn area(self: Self) -> int { (self.0).0 } }
)";

// Objects that stay reachable after the function returns must stay on the
// heap, also where the pointer analysis follows no struct field or cast.
TEST(EscapeOnPrograms, ReachableObjectsStayOnTheHeap) {
  struct Case {
    const char* name;
    std::string source;
    std::vector<AllocLoc> expected;
  };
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

} // namespace
} // namespace orvel::bc
