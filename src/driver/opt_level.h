// The optimisation level chosen on the command line: "0" optimises nothing,
// "1" runs the passes.
#pragma once

#include <expected>
#include <ostream>
#include <string>
#include <string_view>

namespace orvel {

enum class OptLevel { O0, O1 };

// Exactly "0" or "1".
inline std::expected<OptLevel, std::string> parse_opt_level(std::string_view text) {
  if (text == "0") return OptLevel::O0;
  if (text == "1") return OptLevel::O1;
  return std::unexpected(std::string("Matching variant not found"));
}

inline const char* to_string(OptLevel level) {
  return level == OptLevel::O0 ? "0" : "1";
}

inline std::ostream& operator<<(std::ostream& out, OptLevel level) {
  return out << to_string(level);
}

} // namespace orvel
