/*
 * Converts an optimisation level between its command-line text and OptLevel, in both directions.
 */
#include "bc/opt_level.h"

namespace orvel::bc {

std::expected<OptLevel, std::string> parse_opt_level(std::string_view text) {
  if (text == "0") return OptLevel::O0;
  if (text == "1") return OptLevel::O1;
  return std::unexpected(std::string("Matching variant not found"));
}

std::string_view opt_level_text(OptLevel level) {
  // Every level other than O0 prints as "1".
  return level == OptLevel::O0 ? "0" : "1";
}

std::ostream& operator<<(std::ostream& out, OptLevel level) {
  return out << opt_level_text(level);
}

} // namespace orvel::bc
