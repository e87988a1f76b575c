// The walks written once over every kind of the typed IR, checked against its
// debug form, which each kind writes out by hand with all its fields.
#include <gtest/gtest.h>

#include "ast/parse.h"
#include "tir/tcx.h"
#include "tir/visit.h"

namespace orvel::tir {
namespace {

// Most kinds of expression: structs and an interface, method calls, casts,
// arrays, lambdas, lets, an if without else, loops, returns and assignments.
constexpr const char* kSource = R"(
struct P(int, float);
interface Show { fn show(Self) -> string; }
impl Show for P { fn show(p: Self) -> string { int_to_string(p.0) } }

fn pick(xs: [int], i: int) -> int {
  if i < 0 { return 0 };
  xs[i]
}

fn main() {
  let p = new P(1, 2.5) in
  let s = p as @Show in
  let xs = [| 0; 3 |] in
  xs[0] := pick([1, 2], 1);
  let add = \(a: int) -> int. a + xs[0] in
  let t = (add(1), 2.0 ** 2.0, "x" ^ s.show()) in
  while t.0 > 100 { loop { break } };
  if t.0 == 3 { println(float_to_string(t.0 as float)) }
}
)";

Program checked() {
  auto ast = ast::parse(ast::Input{kSource, "walk.orv"});
  EXPECT_TRUE(ast.has_value());
  auto result = typecheck(*ast);
  EXPECT_TRUE(result.has_value()) << result.error().message;
  return std::move(result->second);
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

struct Counter : VisitMut<Counter> {
  std::size_t exprs = 0, types = 0;
  void visit_texpr(Expr& curr) {
    ++exprs;
    VisitMut::visit_texpr(curr);
  }
  void visit_type(Type&, Span) { ++types; }
};

TEST(Walks, DeepCopyKeepsEveryField) {
  for (const Function& f : checked().functions)
    EXPECT_EQ(deep_copy(f.body).debug(), f.body.debug()) << f.name.text();
}

// The visitor reaches every expression and every type that a node holds
// (each expression's own, a let's, a cast's, a lambda's parameters and result).
TEST(Walks, VisitorReachesEveryNodeAndType) {
  for (Function& f : checked().functions) {
    std::string text = f.body.debug();
    Counter counter;
    counter.visit_texpr(f.body);
    EXPECT_EQ(counter.exprs, count(text, "Expr { kind: ")) << f.name.text();
    std::size_t held = count(text, "Let { ") + count(text, "Cast { ") + count(text, "Param { ") +
                       count(text, "ret_ty: ");
    EXPECT_EQ(counter.types, counter.exprs + held) << f.name.text();

    std::size_t subexprs = 0;
    std::vector<const Expr*> stack{&f.body};
    while (!stack.empty()) {
      const Expr* curr = stack.back();
      stack.pop_back();
      ++subexprs;
      for_each_subexpr(*curr, [&](const Expr& sub) { stack.push_back(&sub); });
    }
    EXPECT_EQ(subexprs, counter.exprs) << f.name.text();
  }
}

} // namespace
} // namespace orvel::tir
