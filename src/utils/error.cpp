// General error values: construction, context chaining and the detailed text
// (message, causes, and the backtrace captured when ORVEL_BACKTRACE=1).
#include "utils/error.h"

#include <execinfo.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace orvel {
namespace {

bool backtrace_requested() {
  const char* value = std::getenv("ORVEL_BACKTRACE");
  return value && std::strcmp(value, "1") == 0;
}

// The current call stack, one numbered frame a line.
std::string capture_backtrace() {
  void* frames[128];
  int count = ::backtrace(frames, 128);
  std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, count),
                                                       &std::free);
  std::string out;
  for (int i = 1; i < count; ++i) { // frame 0 is this function
    out += std::to_string(i - 1) + ": ";
    out += symbols ? symbols.get()[i] : "?";
    out += '\n';
  }
  return out;
}

} // namespace

Error Error::make(std::string message) {
  return {std::move(message), {}, backtrace_requested() ? capture_backtrace() : std::string()};
}

Error Error::context(std::string outer) const {
  Error error{std::move(outer), {message}, backtrace};
  error.causes.insert(error.causes.end(), causes.begin(), causes.end());
  return error;
}

std::string Error::detailed() const {
  std::string out = message;
  if (causes.size() == 1) {
    out += "\n\nCaused by:\n    " + causes[0];
  } else if (!causes.empty()) {
    out += "\n\nCaused by:";
    for (std::size_t i = 0; i < causes.size(); ++i)
      out += "\n    " + std::to_string(i) + ": " + causes[i];
  }
  if (!backtrace.empty()) out += "\n\nStack backtrace:\n" + backtrace;
  return out;
}

} // namespace orvel
