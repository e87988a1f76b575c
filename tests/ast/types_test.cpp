/*
 * Tests the AST value types. `Const` is checked for its type, its partial ordering and its JSON.
 * Spans, binary operators and annotations are checked for JSON, names and debug text. `MethodSig`
 * splits a function type into inputs and output and exits on any other type. `deep_copy` is
 * checked to produce a tree that shares no owned node with the original.
 */
#include "ast/types.h"

#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace orvel::ast {
namespace {

// Infinity and quiet NaN drive the float edge cases for ordering and for JSON.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Takes `ordered_json`, so any value with a JSON conversion converts implicitly at the call site
// and is dumped without spaces.
std::string json(const nlohmann::ordered_json& j) {
  return j.dump();
}

// Each constant reports the interned basic type for its kind, so comparing handles is enough.
TEST(Const, TypesAreTheCachedBasicTypes) {
  EXPECT_EQ(Const{true}.ty(), Type::new_(TypeKind{kind::Bool{}}));
  EXPECT_EQ(Const{1}.ty(), Type::new_(TypeKind{kind::Int{}}));
  EXPECT_EQ(Const{1.5f}.ty(), Type::new_(TypeKind{kind::Float{}}));
  EXPECT_EQ(Const{std::string("s")}.ty(), Type::new_(TypeKind{kind::String{}}));
}

// Variants order first, as Bool < Int < Float < String, whatever the payloads: `true` is less than
// `0`, and `9.0f` is less than the empty string. Floats use IEEE comparison, so NaN is unordered
// even against itself. That is why the result is a `partial_ordering`. Strings compare by bytes,
// so `Z` < `a` and a prefix is less.
TEST(Const, Order) {
  using P = std::partial_ordering;
  struct Case {
    Const a, b;
    P order;
  } cases[] = {
      {{true}, {0}, P::less},
      {{0}, {0.0f}, P::less},
      {{9.0f}, {std::string()}, P::less},
      {{false}, {true}, P::less},
      {{-3}, {2}, P::less},
      {{2.5f}, {-1.0f}, P::greater},
      {{kNaN}, {1.0f}, P::unordered},
      {{kNaN}, {kNaN}, P::unordered},
      {{std::string("ab")}, {std::string("abc")}, P::less},
      {{std::string("Z")}, {std::string("a")}, P::less},
      {{std::string("x")}, {std::string("x")}, P::equivalent},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a <=> c.b, c.order) << json(c.a) << " vs " << json(c.b);
  }
}

// Finite floats always carry a fraction, `2.0` stays `2.0`, and `-0.0` keeps its sign. `1e10f` is
// written in full rather than as an exponent, `0.1f` prints as `0.1`, and infinities and NaN
// become `null`. String content is JSON-escaped.
TEST(Const, Json) {
  struct Case {
    Const value;
    std::string json;
  } cases[] = {
      {{-7}, R"({"Int":-7})"},
      {{false}, R"({"Bool":false})"},
      {{2.0f}, R"({"Float":2.0})"},
      {{0.1f}, R"({"Float":0.1})"},
      {{-0.0f}, R"({"Float":-0.0})"},
      {{1e10f}, R"({"Float":10000000000.0})"},
      {{kInf}, R"({"Float":null})"},
      {{-kInf}, R"({"Float":null})"},
      {{kNaN}, R"({"Float":null})"},
      {{std::string("say \"hi\"\n")}, R"({"String":"say \"hi\"\n"})"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(json(c.value), c.json);
}

// Spans serialize as `start`/`end` objects, and operators as their variant names.
TEST(AstJson, SpanBinopAnnotation) {
  EXPECT_EQ(json(Span{0, 12}), R"({"start":0,"end":12})");
  EXPECT_EQ(json(Binop::Add), R"("Add")");
  EXPECT_EQ(json(Binop::Concat), R"("Concat")");
  EXPECT_EQ(json(Annotation{"jit"}), R"({"name":"jit"})");
}

// `binop_name` gives the variant name and `binop_text` gives the source spelling. For example,
// `Exp` is written `**` and `Concat` is written `^`.
TEST(Binop, NamesAndTexts) {
  EXPECT_STREQ(binop_name(Binop::Exp), "Exp");
  EXPECT_STREQ(binop_text(Binop::Exp), "**");
  EXPECT_STREQ(binop_text(Binop::Or), "||");
  EXPECT_STREQ(binop_text(Binop::Concat), "^");
}

// Debug text looks like struct literals, with nested values printed in their own debug form.
TEST(AstDebug, SpanSpannedParam) {
  Param p{Symbol::new_("x"), Type::int_()};
  EXPECT_EQ((Span{3, 9}).debug(), "Span { start: 3, end: 9 }");
  EXPECT_EQ(p.debug(), R"(Param { name: Symbol("x"), ty: Type(Int) })");
  EXPECT_EQ(
      (Spanned<Param>{{1, 2}, p}).debug(),
      R"(Spanned { span: Span { start: 1, end: 2 }, value: Param { name: Symbol("x"), ty: Type(Int) } })");
}

// With a `Func` type, `inputs` keeps `Self` as the first input and `output` is the return type.
TEST(MethodSig, InputsAndOutput) {
  MethodSig sig{{{}, Symbol::new_("eq")}, Type::func({Type::self_(), Type::int_()}, Type::bool_())};
  EXPECT_EQ(sig.inputs(), (std::vector<Type>{Type::self_(), Type::int_()}));
  EXPECT_EQ(sig.output(), Type::bool_());
}

// With any type other than a function, both accessors end the process with exit code 101 and the
// unreachable-code message.
TEST(MethodSigDeathTest, NonFunctionSignaturePanics) {
  MethodSig sig{{{}, Symbol::new_("m")}, Type::int_()};
  EXPECT_EXIT(sig.inputs(), testing::ExitedWithCode(101),
              "internal error: entered unreachable code");
  EXPECT_EXIT(sig.output(), testing::ExitedWithCode(101),
              "internal error: entered unreachable code");
}

// Every variable built here has the span `{0, 1}`, so only the outer node spans tell the nodes
// apart.
Expr var(const char* name) {
  return {{0, 1}, {expr::Var{Symbol::new_(name)}}};
}

// The copy must own fresh boxes and keep equal spans. Editing the copy's inner assignment and
// dropping its else branch must leave the original's constant 1 and else branch in place.
TEST(DeepCopy, SharesNoOwnedNode) {
  // if x { y := 1 } else { z }
  Expr original{
      {0, 20},
      {expr::If{boxed(var("x")),
                boxed({{5, 10},
                       {expr::Assign{boxed(var("y")), boxed({{9, 10}, {expr::Const{Const{1}}}})}}}),
                boxed(var("z"))}}};
  Expr copy = deep_copy(original);
  auto& orig_if = std::get<expr::If>(original.value.v);
  auto& copy_if = std::get<expr::If>(copy.value.v);
  EXPECT_NE(orig_if.then_.get(), copy_if.then_.get());
  EXPECT_EQ(copy.span, original.span);

  // Replaces the copied assignment's value node with `Break`. If the boxes were shared, the
  // original would see the change.
  std::get<expr::Assign>(copy_if.then_->value.v).value->value = {expr::Break{}};
  copy_if.else_.reset();
  auto& orig_assign = std::get<expr::Assign>(orig_if.then_->value.v);
  ASSERT_TRUE(std::holds_alternative<expr::Const>(orig_assign.value->value.v));
  EXPECT_EQ(std::get<expr::Const>(orig_assign.value->value.v).value, Const{1});
  EXPECT_NE(orig_if.else_, nullptr);
}

// A null else branch is copied as null, not turned into an empty node.
TEST(DeepCopy, KeepsAbsentElse) {
  Expr original{{0, 1}, {expr::If{boxed(var("c")), boxed(var("t")), nullptr}}};
  EXPECT_EQ(std::get<expr::If>(deep_copy(original).value.v).else_, nullptr);
}

} // namespace
} // namespace orvel::ast
