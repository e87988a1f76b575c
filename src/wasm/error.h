// The error value of the WebAssembly layer: a message saying what went wrong
// and where (a byte offset, or a function and an instruction), and the chain
// of its causes (an error a host function returned keeps its own).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace orvel::wasm {

struct Error {
  Error() = default;
  Error(std::string message, std::vector<std::string> causes = {})
      : message(std::move(message)), causes(std::move(causes)) {}

  std::string message;
  std::vector<std::string> causes; // outermost first
};

// A broken invariant of the layer itself (never caused by input bytes): a
// panic (utils/panic.h).
[[noreturn]] void fail(const char* message);

} // namespace orvel::wasm
