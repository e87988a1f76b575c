// The error value of the WebAssembly layer: a message saying what went wrong
// and where (a byte offset, or a function and an instruction), the chain of
// its causes (an error a host function returned keeps its own), and its kind.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace orvel::wasm {

enum class Trap : std::uint8_t; // wasm/trap.h

// What an error reports. The layer itself makes only Host and Trap errors;
// the runtime above it marks its own.
enum class ErrorKind : std::uint8_t {
  Host,     // returned by a host function, or a refused use of the engine (a type
            // mismatch, a module that fails to load or link)
  Trap,     // a trap of running code: `Error::trap` says which
  Panic,    // a failure of the running program
  Internal, // a broken invariant of the runtime, returned as an error
};

struct Error {
  Error() = default;
  Error(std::string message, std::vector<std::string> causes = {}, ErrorKind kind = ErrorKind::Host)
      : message(std::move(message)), causes(std::move(causes)), kind(kind) {}

  std::string message;
  std::vector<std::string> causes; // outermost first
  ErrorKind kind = ErrorKind::Host;
  Trap trap{}; // for kind Trap
};

// A broken invariant of the layer itself (never caused by input bytes): a
// panic (utils/panic.h).
[[noreturn]] void fail(const char* message);

} // namespace orvel::wasm
