#include "ast/literals.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace orvel::ast {

std::optional<std::int32_t> parse_int(std::string_view text) {
  std::int32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

float parse_float(std::string_view text) {
  float value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range) {
    // from_chars leaves the value alone when it is out of range. Without an
    // exponent a FLOAT cannot underflow below the smallest subnormal unless
    // all its digits before the point are zeros.
    bool negative = text.front() == '-';
    bool tiny = text.find_first_not_of("-0") == text.find('.');
    value = tiny ? 0.0f : std::numeric_limits<float>::infinity();
    return negative ? -value : value;
  }
  return value;
}

} // namespace orvel::ast
