// Broken internal invariants end the process with status 101.
#pragma once

#include <string_view>

namespace orvel {

// Writes `message` to stderr, flushes stdout and exits with status 101.
[[noreturn]] void panic(std::string_view message);

// A lookup that must find its key: "no entry found for key", then the key and
// the table looked up.
[[noreturn]] void no_entry(std::string_view key, std::string_view table);

// The fixed text for code that cannot be reached.
[[noreturn]] inline void unreachable() {
  panic("internal error: entered unreachable code");
}

} // namespace orvel
