#include "utils/panic.h"

#include <cstdio>
#include <cstdlib>

namespace orvel {

void panic(std::string_view message) {
  std::fflush(stdout);
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::_Exit(101);
}

} // namespace orvel
