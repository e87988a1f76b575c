/*
 * Hands each broken invariant of this layer to the shared panic routine, which never returns.
 */
#include "wasm/error.h"

#include "utils/panic.h"

namespace orvel::wasm {

void fail(const char* message) {
  panic(message);
}

} // namespace orvel::wasm
