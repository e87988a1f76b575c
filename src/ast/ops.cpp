/*
 * Implements integer power, string comparison and the constant-folding rules. safe_to_fold decides
 * whether a constant binary operation may be computed ahead of run time, and fold computes it
 * through int_binop, float_arith or string concatenation.
 */
#include "ast/ops.h"

#include <limits>
#include <string>

namespace orvel::ast {

namespace {

// Add, Sub, Mul, Div and Concat: the operators constant propagation folds.
bool folds(Binop op) {
  switch (op) {
  case Binop::Add:
  case Binop::Sub:
  case Binop::Mul:
  case Binop::Div:
  case Binop::Concat: return true;
  case Binop::Rem:
  case Binop::Exp:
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
  case Binop::BitOr: return false;
  }
  // Reached only when `op` holds a value outside the enumerators.
  unreachable();
}

} // namespace

std::int32_t int_pow(std::int32_t base, std::int32_t exponent) {
  if (exponent < 0) {
    // 1 / base^n truncates to 0 unless |base| is 1, and base 0 also gives 0.
    if (base == 1) return 1;
    if (base == -1) return (exponent & 1) ? -1 : 1;
    return 0;
  }
  // Unsigned arithmetic makes the products wrap modulo 2^32 instead of overflowing. For example,
  // int_pow(2, 31) ends with result 0x80000000, which is cast to the smallest int.
  std::uint32_t result = 1, square = static_cast<std::uint32_t>(base);
  for (std::uint32_t e = static_cast<std::uint32_t>(exponent); e != 0; e >>= 1) {
    if (e & 1) result *= square;
    square *= square;
  }
  return static_cast<std::int32_t>(result);
}

bool string_compare(Binop op, std::string_view a, std::string_view b) {
  if (op != Binop::Eq && op != Binop::Neq) unreachable();
  return compare(op, a, b);
}

bool safe_to_fold(Binop op, const Const& a, const Const& b) {
  if (!folds(op)) return false;
  const auto* ia = std::get_if<std::int32_t>(&a.value);
  const auto* ib = std::get_if<std::int32_t>(&b.value);
  bool concat = op == Binop::Concat;
  // Two ints fold unless the operation is Div by 0 or the smallest int divided by -1. Concat on
  // ints skips this branch and ends in unreachable.
  if (ia && ib && !concat)
    return op != Binop::Div ||
           (*ib != 0 && (*ia != std::numeric_limits<std::int32_t>::min() || *ib != -1));
  if (std::holds_alternative<float>(a.value) && std::holds_alternative<float>(b.value) && !concat)
    return true;
  if (std::holds_alternative<std::string>(a.value) &&
      std::holds_alternative<std::string>(b.value) && concat)
    return true;
  // Reached for mixed or mismatched operands, such as Add on an int and a float, or Concat on two
  // ints.
  unreachable();
}

Const fold(Binop op, const Const& a, const Const& b) {
  if (!safe_to_fold(op, a, b)) unreachable();
  // The type of `a` picks the branch; safe_to_fold has already required `b` to have the same type.
  if (const auto* ia = std::get_if<std::int32_t>(&a.value))
    return {int_binop(op, *ia, std::get<std::int32_t>(b.value))};
  if (const auto* fa = std::get_if<float>(&a.value))
    return {float_arith(op, *fa, std::get<float>(b.value))};
  return {std::get<std::string>(a.value) + std::get<std::string>(b.value)};
}

} // namespace orvel::ast
