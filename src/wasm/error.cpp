#include "wasm/error.h"

#include <cstdio>
#include <cstdlib>

namespace orvel::wasm {

void fail(const char* message) {
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", message);
  std::exit(101);
}

} // namespace orvel::wasm
