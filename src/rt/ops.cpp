/*
 * Computes the binary operators on scalars: integer operators work on unsigned copies so overflow
 * wraps instead of being undefined, division and remainder check their divisors first, and every
 * comparison goes through one template giving 0 or 1; an operator outside a function's cases
 * reaches unreachable.
 */
#include "rt/ops.h"

#include <climits>
#include <cmath>

#include "utils/panic.h"

namespace orvel::rt {
namespace {

using ast::Binop;

template <typename T> std::int32_t compare(Binop op, T a, T b) {
  switch (op) {
  case Binop::Eq: return a == b;
  case Binop::Neq: return a != b;
  case Binop::Lt: return a < b;
  case Binop::Gt: return a > b;
  case Binop::Le: return a <= b;
  case Binop::Ge: return a >= b;
  default: unreachable();
  }
}

std::int32_t wrap(std::uint32_t bits) {
  return static_cast<std::int32_t>(bits);
}

} // namespace

bool is_comparison(Binop op) {
  switch (op) {
  case Binop::Eq:
  case Binop::Neq:
  case Binop::Lt:
  case Binop::Gt:
  case Binop::Le:
  case Binop::Ge: return true;
  default: return false;
  }
}

std::int32_t int_pow(std::int32_t base, std::int32_t exponent) {
  if (exponent < 0) {
    // Base 1 gives 1 and base -1 alternates with the exponent's parity, e.g. -1 to the -3 is -1;
    // other bases, whose reciprocals round toward 0, give 0.
    if (base == 1) return 1;
    if (base == -1) return (exponent & 1) ? -1 : 1;
    return 0;
  }
  std::uint32_t result = 1, square = static_cast<std::uint32_t>(base);
  // Square and multiply: for 5 to the 3, e is 0b11, so result takes 5 then 125 while square goes
  // 5, 25, 625; unsigned products wrap modulo 2^32.
  for (std::uint32_t e = static_cast<std::uint32_t>(exponent); e != 0; e >>= 1) {
    if (e & 1) result *= square;
    square *= square;
  }
  return wrap(result);
}

OpResult<std::int32_t> int_binop(Binop op, std::int32_t a, std::int32_t b) {
  auto ua = static_cast<std::uint32_t>(a), ub = static_cast<std::uint32_t>(b);
  switch (op) {
  case Binop::Add: return wrap(ua + ub);
  case Binop::Sub: return wrap(ua - ub);
  case Binop::Mul: return wrap(ua * ub);
  case Binop::Div:
    if (b == 0) return std::unexpected(std::string(kIntegerDivideByZero));
    // INT_MIN / -1 overflows int32, so its wrapped result INT_MIN is returned directly.
    if (a == INT_MIN && b == -1) return INT_MIN;
    return a / b;
  case Binop::Rem:
    if (b == 0) return std::unexpected(std::string(kIntegerDivideByZero));
    // Any number mod -1 is 0; returning it here keeps INT_MIN % -1 from overflowing.
    if (b == -1) return 0;
    return a % b;
  case Binop::Exp: return int_pow(a, b);
  // Shift counts keep only their low five bits, so a shift by 33 shifts by 1.
  case Binop::Shl: return wrap(ua << (ub & 31));
  case Binop::Shr: return a >> (ub & 31);
  case Binop::BitAnd: return a & b;
  case Binop::BitOr: return a | b;
  default:
    if (is_comparison(op)) return compare(op, a, b);
    unreachable();
  }
}

float float_arith(Binop op, float a, float b) {
  switch (op) {
  case Binop::Add: return a + b;
  case Binop::Sub: return a - b;
  case Binop::Mul: return a * b;
  case Binop::Div: return a / b;
  case Binop::Rem: return std::fmod(a, b);
  case Binop::Exp: return std::pow(a, b);
  default: unreachable();
  }
}

std::int32_t float_compare(Binop op, float a, float b) {
  if (!is_comparison(op)) unreachable();
  return compare(op, a, b);
}

std::int32_t bool_binop(Binop op, bool a, bool b) {
  switch (op) {
  case Binop::Eq: return a == b;
  case Binop::Neq: return a != b;
  case Binop::And: return a && b;
  case Binop::Or: return a || b;
  default: unreachable();
  }
}

std::int32_t string_compare(Binop op, std::string_view a, std::string_view b) {
  switch (op) {
  case Binop::Eq: return a == b;
  case Binop::Neq: return a != b;
  default: unreachable();
  }
}

} // namespace orvel::rt
