// Reading a whole file that can be an input: a regular file of at most
// kMaxFileBytes bytes.
#pragma once

#include <cstddef>
#include <expected>
#include <string>

namespace orvel::utils {

inline constexpr std::size_t kMaxFileBytes = std::size_t{1} << 30;

// The contents of the file at `path`, or the errno of the failure: EISDIR for
// a directory, EINVAL for any other file that is not regular (a device, a
// pipe), EFBIG for one larger than kMaxFileBytes.
std::expected<std::string, int> read_regular_file(const char* path);

} // namespace orvel::utils
