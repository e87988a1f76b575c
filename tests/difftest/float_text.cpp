/*
 * Writes a float as positional decimal: NaN and infinities are named, other values take the
 * shortest digits to_chars gives in scientific form, and the point is moved by the exponent.
 */
#include "float_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace difftest {

std::string float_text(float x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  char buf[64];
  char* end = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific).ptr;
  std::string text(buf, end);
  std::size_t e = text.find('e');
  int exponent = std::atoi(text.c_str() + e + 1);
  std::string digits;
  for (std::size_t k = 0; k < e; ++k)
    if (text[k] != '.') digits += text[k];
  // digits d1 d2 ... with the point after d1, moved by the exponent.
  int point = 1 + exponent;
  std::string out;
  if (point <= 0) {
    out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out = digits.substr(0, static_cast<std::size_t>(point)) + "." +
          digits.substr(static_cast<std::size_t>(point));
  }
  // signbit keeps "-0" for negative zero.
  return (std::signbit(x) ? "-" : "") + out;
}

} // namespace difftest
