/*
 * Builds the error value of a trap, taking its text from a table expanded from the same list as
 * the Trap enum.
 */
#include "wasm/trap.h"

namespace orvel::wasm {

Error trap_error(Trap trap) {
  static constexpr const char* texts[] = {
#define ORVEL_WASM_TRAP_TEXT(name, text) text,
      ORVEL_WASM_TRAPS(ORVEL_WASM_TRAP_TEXT)
#undef ORVEL_WASM_TRAP_TEXT
  };
  Error error(std::string("wasm trap: ") + texts[static_cast<int>(trap)], {}, ErrorKind::Trap);
  error.trap = trap;
  return error;
}

} // namespace orvel::wasm
