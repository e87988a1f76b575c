// The JSON dumps of the bytecode: `<stem>.<stage>.json` in the working
// directory, created or truncated.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "bc/types.h"
#include "utils/io_error.h"

namespace orvel::bc {

// The last component of `path` without its extension (what follows its last
// "."); a name without a "." or with only a leading one is taken whole.
// Invalid UTF-8 becomes U+FFFD.
std::string file_stem(const std::filesystem::path& path);

// Writes the program's JSON form, indented by two spaces with no trailing
// newline, to `<stem of source>.<stage>.json`.
std::expected<void, utils::IoError>
dump_ir(const Program& program, const std::filesystem::path& source, std::string_view stage);

} // namespace orvel::bc
