// The shortest decimal form of a float: the one routine behind every printed
// float (the printers, the JSON writer, float_to_string).
#pragma once

#include <string>

namespace orvel::utils {

// The shortest decimal that reads back as the same value: `digits` without
// leading or trailing zeros ("0" for zero) times ten to the `exponent`.
struct ShortestDecimal {
  bool negative;
  std::string digits;
  int exponent;
};

// `value` must be finite.
ShortestDecimal shortest_decimal(float value);
ShortestDecimal shortest_decimal(double value);

// The shortest decimal of a 32-bit float in positional notation, without an
// exponent and without a fractional part when integral: "1", "0.5",
// "100000000000000000000", "-0"; "NaN", "inf" and "-inf" otherwise.
std::string float_text(float value);

} // namespace orvel::utils
