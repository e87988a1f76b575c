// Conversions of the literal tokens' texts into constant values.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvel::ast {

// The value of an INT token ("-"? digits), or nothing outside the signed
// 32-bit range.
std::optional<std::int32_t> parse_int(std::string_view text);

// The nearest 32-bit float to a FLOAT token ("-"? digits "." digits?), ties to
// even; too large a value is infinity with the token's sign.
float parse_float(std::string_view text);

} // namespace orvel::ast
