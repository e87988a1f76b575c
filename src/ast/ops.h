// The meaning of the binary operators on scalar values: 32-bit two's-complement
// integers, 32-bit IEEE floats, bools and strings. The interpreter and
// constant propagation compute with these; compiled code gives the same
// results, and calls them where the engine has no instruction of the meaning.
#pragma once

#include <cmath>
#include <cstdint>
#include <string_view>

#include "ast/types.h"
#include "utils/panic.h"

namespace orvel::ast {

// Eq, Neq, Lt, Gt, Le, Ge: the operators whose result is a flag.
constexpr bool is_comparison(Binop op) {
  return binop_info(op).category == BinopCategory::Compare;
}

// Whether int `op` int fails for the divisor `b`: Div and Rem by 0.
constexpr bool int_fails(Binop op, std::int32_t b) {
  return binop_info(op).can_fail && b == 0;
}

template <typename T> bool compare(Binop op, T a, T b) {
  switch (op) {
  case Binop::Eq: return a == b;
  case Binop::Neq: return a != b;
  case Binop::Lt: return a < b;
  case Binop::Gt: return a > b;
  case Binop::Le: return a <= b;
  case Binop::Ge: return a >= b;
  case Binop::Add:
  case Binop::Sub:
  case Binop::Mul:
  case Binop::Div:
  case Binop::Rem:
  case Binop::Exp:
  case Binop::And:
  case Binop::Or:
  case Binop::Shl:
  case Binop::Shr:
  case Binop::BitAnd:
  case Binop::BitOr:
  case Binop::Concat: break;
  }
  unreachable();
}

// Integer power by repeated squaring with wrapping products; a negative
// exponent gives 1 for base 1, ±1 for base -1 and 0 otherwise.
std::int32_t int_pow(std::int32_t base, std::int32_t exponent);

// int `op` int; comparisons give 0 or 1. Div truncates toward zero and Rem
// takes the dividend's sign; the smallest int divided by -1 is the smallest
// int, any number modulo -1 is 0. Requires !int_fails(op, b). Operators
// without an integer rule (And, Or, Concat) are a broken invariant.
inline std::int32_t int_binop(Binop op, std::int32_t a, std::int32_t b) {
  auto ua = static_cast<std::uint32_t>(a), ub = static_cast<std::uint32_t>(b);
  switch (op) {
  case Binop::Add: return static_cast<std::int32_t>(ua + ub);
  case Binop::Sub: return static_cast<std::int32_t>(ua - ub);
  case Binop::Mul: return static_cast<std::int32_t>(ua * ub);
  case Binop::Div: return b == -1 ? static_cast<std::int32_t>(0u - ua) : a / b;
  case Binop::Rem: return b == -1 ? 0 : a % b;
  case Binop::Exp: return int_pow(a, b);
  case Binop::Shl: return static_cast<std::int32_t>(ua << (ub & 31));
  case Binop::Shr: return a >> (ub & 31);
  case Binop::BitAnd: return a & b;
  case Binop::BitOr: return a | b;
  case Binop::Eq:
  case Binop::Neq:
  case Binop::Lt:
  case Binop::Gt:
  case Binop::Le:
  case Binop::Ge: return compare(op, a, b);
  case Binop::And:
  case Binop::Or:
  case Binop::Concat: break;
  }
  unreachable();
}

// float `op` float for Add, Sub, Mul, Div, Rem (fmod) and Exp (pow).
inline float float_arith(Binop op, float a, float b) {
  switch (op) {
  case Binop::Add: return a + b;
  case Binop::Sub: return a - b;
  case Binop::Mul: return a * b;
  case Binop::Div: return a / b;
  case Binop::Rem: return std::fmod(a, b);
  case Binop::Exp: return std::pow(a, b);
  case Binop::Eq:
  case Binop::Neq:
  case Binop::Lt:
  case Binop::Gt:
  case Binop::Le:
  case Binop::Ge:
  case Binop::And:
  case Binop::Or:
  case Binop::Shl:
  case Binop::Shr:
  case Binop::BitAnd:
  case Binop::BitOr:
  case Binop::Concat: break;
  }
  unreachable();
}

// float `op` float for the comparisons (IEEE: NaN is unordered, 0.0 == -0.0).
inline bool float_compare(Binop op, float a, float b) {
  return compare(op, a, b);
}

// bool `op` bool: Eq, Neq, And (both), Or (either).
inline bool bool_binop(Binop op, bool a, bool b) {
  switch (op) {
  case Binop::Eq: return a == b;
  case Binop::Neq: return a != b;
  case Binop::And: return a && b;
  case Binop::Or: return a || b;
  case Binop::Add:
  case Binop::Sub:
  case Binop::Mul:
  case Binop::Div:
  case Binop::Rem:
  case Binop::Exp:
  case Binop::Lt:
  case Binop::Gt:
  case Binop::Le:
  case Binop::Ge:
  case Binop::Shl:
  case Binop::Shr:
  case Binop::BitAnd:
  case Binop::BitOr:
  case Binop::Concat: break;
  }
  unreachable();
}

// string `op` string for the comparisons: Eq (same bytes), Neq (different).
bool string_compare(Binop op, std::string_view a, std::string_view b);

// Whether constant propagation may replace `a op b` by its value: Add, Sub,
// Mul and Div on two ints or two floats, and Concat, except the two integer
// quotients the engine's division traps on (by 0, the smallest int by -1),
// which are left to run time. An operator that folds on operands it does not
// take is a broken invariant.
bool safe_to_fold(Binop op, const Const& a, const Const& b);

// The value of `a op b`; requires safe_to_fold(op, a, b).
Const fold(Binop op, const Const& a, const Const& b);

} // namespace orvel::ast
