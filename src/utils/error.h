// General error values for the runtime, the fuzzer and the engine: a message,
// the chain of its causes and, with ORVEL_BACKTRACE=1, a backtrace.
#pragma once

#include <string>
#include <vector>

namespace orvel {

struct Error {
  std::string message;
  std::vector<std::string> causes; // outermost first
  std::string backtrace;           // empty unless captured

  static Error make(std::string message);
  // A new error whose cause chain continues with this one.
  Error context(std::string outer) const;
  // The message, then "Caused by:" and the causes, then the backtrace.
  std::string detailed() const;
};

} // namespace orvel
