/*
 * Finds a float's shortest round-trip decimal by reading the scientific output of std::to_chars,
 * which is shortest when no precision is given, into sign, digits and exponent. float_text then
 * lays that result out positionally.
 */
#include "utils/float_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "utils/panic.h"

namespace orvel::utils {
namespace {

template <typename F> ShortestDecimal shortest(F value) {
  char buf[64];
  auto [end, ec] =
      std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  if (ec != std::errc()) unreachable();
  std::string_view text(buf, static_cast<std::size_t>(end - buf));
  std::size_t e = text.find('e');
  ShortestDecimal out{std::signbit(value), {}, 0};
  for (char c : text.substr(0, e))
    if (c != '.') out.digits += c;
  std::string_view exponent = text.substr(e + 1);
  // from_chars rejects a leading plus sign.
  if (exponent.front() == '+') exponent.remove_prefix(1);
  std::from_chars(exponent.data(), exponent.data() + exponent.size(), out.exponent);
  // Scientific text has one digit before the point, so the exponent is shifted to apply to the
  // whole digit string: 1.25e+3 gives digits 125 and exponent 3 - 2 = 1.
  out.exponent -= static_cast<int>(out.digits.size()) - 1;
  while (out.digits.size() > 1 && out.digits.back() == '0')
    out.digits.pop_back(), ++out.exponent;
  return out;
}

} // namespace

ShortestDecimal shortest_decimal(float value) {
  return shortest(value);
}

ShortestDecimal shortest_decimal(double value) {
  return shortest(value);
}

std::string float_text(float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  auto [negative, digits, exponent] = shortest_decimal(value);
  std::string out = negative ? "-" : "";
  // For digits 125 and exponent -1, point is 2, giving 12.5; for exponent -4, point is -1, giving
  // 0.0125.
  int point = static_cast<int>(digits.size()) + exponent; // digits before the point
  if (exponent >= 0) {
    out.append(digits).append(static_cast<std::size_t>(exponent), '0');
  } else if (point > 0) {
    out.append(digits, 0, static_cast<std::size_t>(point))
        .append(".")
        .append(digits, static_cast<std::size_t>(point));
  } else {
    out.append("0.").append(static_cast<std::size_t>(-point), '0').append(digits);
  }
  return out;
}

} // namespace orvel::utils
