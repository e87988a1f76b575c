/*
 * Checks the constant operator helpers on 32-bit integers, floats, bools and strings, including
 * integer wrap-around, truncating division, shift counts and negative powers, and which operators
 * int_fails says can fail on a zero divisor.
 */
#include "ast/ops.h"

#include <climits>
#include <cmath>

#include <gtest/gtest.h>

namespace orvel::ast {
namespace {

struct IntCase {
  Binop op;
  std::int32_t a, b, expected;
};

TEST(IntBinop, EdgeCases) {
  // Traced examples: INT_MAX + 1 and 65536 * 65536 wrap. Div and Rem truncate toward zero, and the
  // remainder takes the dividend's sign. INT_MIN / -1 gives INT_MIN with remainder 0. A negative
  // exponent gives 0 unless the base is 1 or -1, where -1's result depends on the exponent's
  // parity. Shift counts are taken mod 32, so 33 becomes 1, -1 becomes 31 and -28 becomes 4. Shr
  // keeps the sign.
  const IntCase cases[] = {
      {Binop::Add, INT_MAX, 1, INT_MIN},
      {Binop::Sub, INT_MIN, 1, INT_MAX},
      {Binop::Mul, 65536, 65536, 0},
      {Binop::Div, INT_MIN, -1, INT_MIN},
      {Binop::Div, -7, 2, -3},
      {Binop::Rem, -7, 2, -1},
      {Binop::Rem, 7, -2, 1},
      {Binop::Rem, INT_MIN, -1, 0},
      {Binop::Exp, 2, 31, INT_MIN},
      {Binop::Exp, 3, 0, 1},
      {Binop::Exp, 0, 0, 1},
      {Binop::Exp, 2, -1, 0},
      {Binop::Exp, 1, -5, 1},
      {Binop::Exp, -1, -3, -1},
      {Binop::Exp, -1, -4, 1},
      {Binop::Exp, -3, 3, -27},
      {Binop::Shl, 1, 33, 2},
      {Binop::Shl, 1, -1, INT_MIN},
      {Binop::Shr, -8, 1, -4},
      {Binop::Shr, INT_MIN, 31, -1},
      {Binop::Shr, 16, -28, 1},
      {Binop::BitAnd, 12, 10, 8},
      {Binop::BitOr, 12, 10, 14},
      {Binop::Lt, -1, 0, 1},
      {Binop::Ge, 3, 3, 1},
      {Binop::Neq, 3, 3, 0},
  };
  for (const auto& c : cases) {
    // Every case uses a divisor that int_fails accepts, so int_binop only sees operands it can
    // evaluate.
    ASSERT_FALSE(int_fails(c.op, c.b));
    EXPECT_EQ(int_binop(c.op, c.a, c.b), c.expected)
        << binop_name(c.op) << " " << c.a << " " << c.b;
  }
}

// Div and Rem by 0 fail; every other integer operator is total, as the
// operator table says.
TEST(IntBinop, ZeroDivisorFailsTheOperatorsThatCanFail) {
  // Walks every Binop by its index in kBinops and skips those that binop_takes rejects for int. A
  // divisor of -1 never fails, so INT_MIN / -1 counts as evaluable.
  for (std::size_t i = 0; i < std::size(kBinops); ++i) {
    auto op = static_cast<Binop>(i);
    if (!binop_takes(op, Type::int_())) continue;
    EXPECT_EQ(int_fails(op, 0), binop_info(op).can_fail) << binop_name(op);
    EXPECT_FALSE(int_fails(op, -1)) << binop_name(op);
  }
}

// Float Rem keeps the dividend's sign (-7.5 rem 2 gives -1.5), and 1 / 0 gives infinity. NaN makes
// every comparison 0 except Neq, and 0.0 equals -0.0.
TEST(FloatBinop, ArithmeticAndNaNComparisons) {
  EXPECT_EQ(float_arith(Binop::Rem, -7.5f, 2.0f), -1.5f);
  EXPECT_EQ(float_arith(Binop::Exp, 2.0f, 10.0f), 1024.0f);
  EXPECT_EQ(float_arith(Binop::Div, 1.0f, 0.0f), INFINITY);
  float nan = std::nanf("");
  EXPECT_EQ(float_compare(Binop::Eq, nan, nan), 0);
  EXPECT_EQ(float_compare(Binop::Neq, nan, nan), 1);
  EXPECT_EQ(float_compare(Binop::Lt, nan, 1.0f), 0);
  EXPECT_EQ(float_compare(Binop::Ge, nan, 1.0f), 0);
  EXPECT_EQ(float_compare(Binop::Eq, 0.0f, -0.0f), 1);
}

TEST(BoolAndStringBinop, Rules) {
  EXPECT_EQ(bool_binop(Binop::And, true, false), 0);
  EXPECT_EQ(bool_binop(Binop::Or, true, false), 1);
  EXPECT_EQ(bool_binop(Binop::Neq, true, false), 1);
  EXPECT_EQ(string_compare(Binop::Eq, "ab", "ab"), 1);
  EXPECT_EQ(string_compare(Binop::Neq, "ab", "ab"), 0);
  EXPECT_EQ(string_compare(Binop::Neq, "ab", "abc"), 1);
}

} // namespace
} // namespace orvel::ast
