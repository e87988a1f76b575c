// The JSON writer of the dumps: the layout of nlohmann's dump(2), with every
// float in its shortest round-trip decimal. A number stored from a 32-bit
// float (as the double nearest to the float's shortest decimal) is written
// with the float's digits; nlohmann's own writer sometimes prints such a
// double with 17 digits.
#pragma once

#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

namespace orvel::utils {

// The double to store for a 32-bit float, so that write_json prints the
// float's shortest decimal.
double json_float(float value);

// Two spaces of indentation per level, every member and element on a line of
// its own, "[]" and "{}" when empty, no final line break.
void write_json(std::ostream& out, const nlohmann::ordered_json& value);
std::string to_json_text(const nlohmann::ordered_json& value);

} // namespace orvel::utils
