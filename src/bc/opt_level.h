// The optimisation level chosen on the command line: "0" or "1".
#pragma once

#include <expected>
#include <ostream>
#include <string>
#include <string_view>

namespace orvel::bc {

enum class OptLevel { O0, O1 };

// Exactly "0" or "1"; any other text is the error "Matching variant not found".
std::expected<OptLevel, std::string> parse_opt_level(std::string_view text);

// "0" or "1".
std::string_view opt_level_text(OptLevel level);
std::ostream& operator<<(std::ostream& out, OptLevel level);

} // namespace orvel::bc
