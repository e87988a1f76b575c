/*
 * Reports fatal messages on stderr and ends the process through _Exit, which skips exit handlers
 * and destructors.
 */
#include "utils/panic.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace orvel {

void panic(std::string_view message) {
  // Pending stdout output is written before the message appears.
  std::fflush(stdout);
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::_Exit(101);
}

void no_entry(std::string_view key, std::string_view table) {
  panic("no entry found for key " + std::string(key) + " in " + std::string(table));
}

} // namespace orvel
