// Traps: the run-time failures of wasm code, returned as error values.
#pragma once

#include "wasm/error.h"

#include <cstdint>

namespace orvel::wasm {

// Each entry gives a trap's enumerator and its text. Their order fixes both the enum values and
// the index into trap_error's text table, so both stay in step when an entry is added here.
#define ORVEL_WASM_TRAPS(X)                                                                        \
  X(Unreachable, "unreachable")                                                                    \
  X(DivByZero, "integer divide by zero")                                                           \
  X(IntOverflow, "integer overflow")                                                               \
  X(BadConversion, "invalid conversion to integer")                                                \
  X(MemoryOutOfBounds, "out of bounds memory access")                                              \
  X(ArrayOutOfBounds, "out of bounds array access")                                                \
  X(NullReference, "null reference")                                                               \
  X(NullFuncRef, "null function reference")                                                        \
  X(CastFailure, "cast failure")                                                                   \
  X(ArrayTooLarge, "array too large")                                                              \
  X(OutOfMemory, "out of memory")                                                                  \
  X(StackExhausted, "call stack exhausted")

// The underlying type is uint8_t, so the list can hold at most 256 traps.
enum class Trap : uint8_t {
// Enumerators number from 0 in list order: Unreachable is 0 and StackExhausted is 11. trap_error
// indexes its texts by this value.
#define ORVEL_WASM_TRAP_ENUM(name, text) name,
  ORVEL_WASM_TRAPS(ORVEL_WASM_TRAP_ENUM)
#undef ORVEL_WASM_TRAP_ENUM
};

// The error of `trap`: kind Trap, "wasm trap: " and the trap's text.
Error trap_error(Trap trap);

} // namespace orvel::wasm
