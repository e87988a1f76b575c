/*
 * Exercises type unification: Infcx::unify on pairs of types, the bindings it leaves for holes as
 * seen through normalize, and UnificationTable's find. A failed unification returns a "type
 * mismatch" report whose label names the two types and starts at the given span. Further tests
 * cover the occurs check, normalising a type with heavily repeated parts, the order in which fv
 * lists holes, and the trace log written for each unify call.
 */
#include "tir/infcx.h"

#include <gtest/gtest.h>

#include "utils/log.h"

namespace orvel::tir {
namespace {

const Type I = Type::int_(), B = Type::bool_(), S = Type::string();
Type h(std::size_t n) {
  return Type::hole(n);
}

TEST(Unify, Cases) {
  struct Case {
    Type left, right;
    // Empty on success; else the mismatch label.
    const char* mismatch;
  };
  const Type point = Type::struct_(Symbol::new_("Point"));
  // The label names the innermost differing pair. Tuples of equal length are compared per
  // component (`string` against `bool`), while a difference in length or arity reports the whole
  // types. Self unifies with itself and with a hole, but not with int.
  const Case cases[] = {
      {h(1), h(1), nullptr},
      {Type::self_(), Type::self_(), nullptr},
      {Type::self_(), h(1), nullptr},
      {Type::self_(), I, "expected `Self`, found `int`"},
      {point, point, nullptr},
      {point, Type::struct_(Symbol::new_("Line")), "expected `Point`, found `Line`"},
      {Type::tuple({I, I}), Type::tuple({I, I, I}),
       "expected `(int, int)`, found `(int, int, int)`"},
      {Type::func({I}, I), Type::func({I, I}, I),
       "expected `fn(int) -> int`, found `fn(int, int) -> int`"},
      {Type::tuple({I, S}), Type::tuple({I, B}), "expected `string`, found `bool`"},
      {Type::unit(), Type::tuple({I}), "expected `()`, found `(int)`"},
      // Occurs check: a hole is never bound to a type that contains it.
      {h(1), Type::array(h(1)), "expected `?1`, found `[?1]`"},
      {Type::tuple({h(1), I}), h(1), "expected `(?1, int)`, found `?1`"},
  };
  for (const Case& c : cases) {
    Infcx cx;
    // A fresh Infcx per case keeps the bindings of one case out of the next. The span's start, 2,
    // must reappear as the label offset.
    auto result = cx.unify(c.left, c.right, Span{2, 5});
    if (!c.mismatch) {
      EXPECT_TRUE(result.has_value()) << c.left << " = " << c.right;
      continue;
    }
    ASSERT_FALSE(result.has_value()) << c.left << " = " << c.right;
    EXPECT_EQ(result.error().message, "type mismatch");
    EXPECT_EQ(result.error().labels[0].text, c.mismatch);
    EXPECT_EQ(result.error().labels[0].offset, 2u);
  }
}

TEST(Unify, BindsHolesInEitherPosition) {
  Infcx cx;
  ASSERT_TRUE(cx.unify(I, h(2), {}));
  EXPECT_EQ(cx.normalize(h(2)), I);
  ASSERT_TRUE(cx.unify(h(3), B, {}));
  EXPECT_EQ(cx.normalize(h(3)), B);
  ASSERT_TRUE(cx.unify(Type::tuple({I, h(1)}), Type::tuple({I, B}), {}));
  EXPECT_EQ(cx.normalize(Type::tuple({h(1), h(1)})), Type::tuple({B, B}));
  ASSERT_TRUE(cx.unify(Type::func({I}, h(4)), Type::func({I}, B), {}));
  EXPECT_EQ(cx.normalize(h(4)), B);
}

TEST(Unify, FindCompressesChains) {
  UnificationTable table;
  // Traced: ?1 joins ?2, then ?2 joins int. find(?1) follows ?1 to ?2 to int and then points both
  // entries straight at int, as the parent checks show.
  table.union_(h(1), h(2));
  table.union_(h(2), I);
  EXPECT_EQ(table.find(h(1)), I);
  EXPECT_EQ(table.parent.at(h(1)), I);
  EXPECT_EQ(table.parent.at(h(2)), I);
}

TEST(Unify, OccursCheckKeepsSubstitutionFinite) {
  Infcx cx;
  ASSERT_TRUE(cx.unify(h(1), h(2), {}));
  // ?1 and ?2 are now one class, so ?2 = [?1] fails the occurs check. The failure binds nothing,
  // and ?1 still normalises to ?2.
  EXPECT_FALSE(cx.unify(h(2), Type::array(h(1)), {}));
  EXPECT_EQ(cx.normalize(Type::array(h(1))), Type::array(h(2)));
}

// Written out in full, t has 2^200 leaves. The test can only finish if normalisation does not
// expand each repeated component anew.
TEST(Unify, SubstitutionOfSharedComponentsIsLinear) {
  Infcx cx;
  Type t = h(1);
  for (int i = 0; i < 200; ++i)
    t = Type::tuple({t, t});
  ASSERT_TRUE(cx.unify(h(1), I, {}));
  Type expected = I;
  for (int i = 0; i < 200; ++i)
    expected = Type::tuple({expected, expected});
  EXPECT_EQ(cx.normalize(t), expected);
}

TEST(FreeHoles, InOrderWithRepeats) {
  // Holes come out left to right, parameters before the result, with repeats kept: ?3, ?1, then ?3
  // again.
  EXPECT_EQ(fv(Type::func({h(3), Type::array(h(1))}, Type::tuple({h(3), I}))),
            (std::vector<std::size_t>{3, 1, 3}));
  EXPECT_TRUE(fv(Type::func({I}, S)).empty());
}

TEST(Unify, TraceLogsEachCallAfterNormalisation) {
  // The filter turns on trace output for the infcx module only. It is cleared again once the
  // capture ends.
  log::set_filter("orvel::tir::infcx=trace");
  testing::internal::CaptureStderr();
  Infcx cx;
  ASSERT_TRUE(cx.unify(h(1), I, {}));
  ASSERT_TRUE(cx.unify(Type::tuple({h(1)}), Type::tuple({I}), {}));
  std::string err = testing::internal::GetCapturedStderr();
  log::set_filter("");
  // Operands are logged after normalisation. The second call already shows ?1 as int, and its
  // recursive call on the components logs int = int.
  EXPECT_NE(err.find("  normalize: ?1 = int"), std::string::npos);
  EXPECT_NE(err.find("  normalize: (int) = (int)"), std::string::npos);
  EXPECT_NE(err.find("  normalize: int = int"), std::string::npos);
}

} // namespace
} // namespace orvel::tir
