// The meaning of the binary operators on scalar values: 32-bit two's-complement
// integers, 32-bit IEEE floats and flags. Both tiers must agree with these
// results; a failure is the message of the engine's trap for the same case.
#pragma once

#include <cmath>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "ast/types.h"
#include "utils/panic.h"

namespace orvel::rt {

// The engine's trap texts for the integer operations that can fail.
inline constexpr std::string_view kIntegerDivideByZero = "integer divide by zero";

// The result of an operator: an int, a float, or a flag held as 0 or 1.
template <typename T> using OpResult = std::expected<T, std::string>;

// Eq, Neq, Lt, Gt, Le, Ge: the operators whose result is a flag.
constexpr bool is_comparison(ast::Binop op) {
  return ast::binop_info(op).category == ast::BinopCategory::Compare;
}

template <typename T> std::int32_t compare(ast::Binop op, T a, T b) {
  switch (op) {
  case ast::Binop::Eq: return a == b;
  case ast::Binop::Neq: return a != b;
  case ast::Binop::Lt: return a < b;
  case ast::Binop::Gt: return a > b;
  case ast::Binop::Le: return a <= b;
  case ast::Binop::Ge: return a >= b;
  default: unreachable();
  }
}

// Integer power by repeated squaring with wrapping products; a negative
// exponent gives 1 for base 1, ±1 for base -1 and 0 otherwise.
std::int32_t int_pow(std::int32_t base, std::int32_t exponent);

// int `op` int for every integer operator that cannot fail.
inline std::int32_t int_total(ast::Binop op, std::int32_t a, std::int32_t b) {
  auto ua = static_cast<std::uint32_t>(a), ub = static_cast<std::uint32_t>(b);
  switch (op) {
  case ast::Binop::Add: return static_cast<std::int32_t>(ua + ub);
  case ast::Binop::Sub: return static_cast<std::int32_t>(ua - ub);
  case ast::Binop::Mul: return static_cast<std::int32_t>(ua * ub);
  case ast::Binop::Shl: return static_cast<std::int32_t>(ua << (ub & 31));
  case ast::Binop::Shr: return a >> (ub & 31);
  case ast::Binop::BitAnd: return a & b;
  case ast::Binop::BitOr: return a | b;
  case ast::Binop::Exp: return int_pow(a, b);
  default: return compare(op, a, b);
  }
}

// Div and Rem by a divisor other than 0: the smallest int divided by -1 is
// the smallest int, any number modulo -1 is 0.
inline std::int32_t int_div(std::int32_t a, std::int32_t b) {
  return b == -1 ? static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(a)) : a / b;
}
inline std::int32_t int_rem(std::int32_t a, std::int32_t b) {
  return b == -1 ? 0 : a % b;
}

// int `op` int. Comparisons give 0 or 1. Operators without an integer rule
// (And, Or, Concat) are a broken invariant.
OpResult<std::int32_t> int_binop(ast::Binop op, std::int32_t a, std::int32_t b);

// float `op` float for Add, Sub, Mul, Div, Rem (fmod) and Exp (pow).
inline float float_arith(ast::Binop op, float a, float b) {
  switch (op) {
  case ast::Binop::Add: return a + b;
  case ast::Binop::Sub: return a - b;
  case ast::Binop::Mul: return a * b;
  case ast::Binop::Div: return a / b;
  case ast::Binop::Rem: return std::fmod(a, b);
  case ast::Binop::Exp: return std::pow(a, b);
  default: unreachable();
  }
}

// float `op` float for the comparisons (IEEE: NaN is unordered).
inline std::int32_t float_compare(ast::Binop op, float a, float b) {
  return compare(op, a, b);
}

// bool `op` bool: Eq, Neq, And (both), Or (either).
std::int32_t bool_binop(ast::Binop op, bool a, bool b);

// string `op` string for the comparisons: Eq (same bytes), Neq (different).
std::int32_t string_compare(ast::Binop op, std::string_view a, std::string_view b);

} // namespace orvel::rt
