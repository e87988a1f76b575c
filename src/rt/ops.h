// The meaning of the binary operators on scalar values: 32-bit two's-complement
// integers, 32-bit IEEE floats and flags. Both tiers must agree with these
// results; a failure is the message of the engine's trap for the same case.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "ast/types.h"

namespace orvel::rt {

// The engine's trap texts for the integer operations that can fail.
inline constexpr std::string_view kIntegerDivideByZero = "integer divide by zero";

// The result of an operator: an int, a float, or a flag held as 0 or 1.
template <typename T> using OpResult = std::expected<T, std::string>;

// int `op` int. Comparisons give 0 or 1. Operators without an integer rule
// (And, Or, Concat) are a broken invariant.
OpResult<std::int32_t> int_binop(ast::Binop op, std::int32_t a, std::int32_t b);

// Eq, Neq, Lt, Gt, Le, Ge: the operators whose result is a flag.
bool is_comparison(ast::Binop op);

// float `op` float for Add, Sub, Mul, Div, Rem (fmod) and Exp (pow).
float float_arith(ast::Binop op, float a, float b);
// float `op` float for the comparisons (IEEE: NaN is unordered).
std::int32_t float_compare(ast::Binop op, float a, float b);

// bool `op` bool: Eq, Neq, And (both), Or (either).
std::int32_t bool_binop(ast::Binop op, bool a, bool b);

// string `op` string for the comparisons: Eq (same bytes), Neq (different).
std::int32_t string_compare(ast::Binop op, std::string_view a, std::string_view b);

// Integer power by repeated squaring with wrapping products; a negative
// exponent gives 1 for base 1, ±1 for base -1 and 0 otherwise.
std::int32_t int_pow(std::int32_t base, std::int32_t exponent);

} // namespace orvel::rt
