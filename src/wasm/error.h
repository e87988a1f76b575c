// The error value of the WebAssembly layer: a message saying what went wrong
// and where (a byte offset, or a function and an instruction).
#pragma once

#include <string>

namespace orvel::wasm {

struct Error {
  std::string message;
};

// A broken invariant of the layer itself (never caused by input bytes): writes
// the message to stderr and exits with status 101.
[[noreturn]] void fail(const char* message);

} // namespace orvel::wasm
