/*
 * Defines the integer, flag and text operators declared in ops.h; the float operators and the
 * integer operators that cannot fail stay inline in the header.
 */
#include "interp/ops.h"

namespace orvel::rt {

using ast::Binop;

// A negative exponent asks for a reciprocal, whose integer part is 0 unless the base is 1 or -1;
// for base -1 the sign follows the exponent's parity, so exponent -3 gives -1.
std::int32_t int_pow(std::int32_t base, std::int32_t exponent) {
  if (exponent < 0) {
    if (base == 1) return 1;
    if (base == -1) return (exponent & 1) ? -1 : 1;
    return 0;
  }
  // Works in uint32 so that overflowing products wrap instead of being undefined; for example, 3
  // to the 5th with e = 0b101 gives result 3 and square 9, then square 81, then result 243.
  std::uint32_t result = 1, square = static_cast<std::uint32_t>(base);
  for (std::uint32_t e = static_cast<std::uint32_t>(exponent); e != 0; e >>= 1) {
    if (e & 1) result *= square;
    square *= square;
  }
  return static_cast<std::int32_t>(result);
}

OpResult<std::int32_t> int_binop(Binop op, std::int32_t a, std::int32_t b) {
  // Any operator with no integer rule here is a broken invariant, not an error value.
  if (!ast::binop_takes(op, Type::int_())) unreachable();
  if (!ast::binop_info(op).can_fail) return int_total(op, a, b);
  // A zero divisor yields the engine's trap text as the error, so both tiers report the same
  // failure.
  if (b == 0) return std::unexpected(std::string(kIntegerDivideByZero));
  return op == Binop::Div ? int_div(a, b) : int_rem(a, b);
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
