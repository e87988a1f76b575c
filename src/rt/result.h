// The runtime's error values: engine errors pass through it unchanged, so the
// runtime reports its own failures in the engine's error type.
#pragma once

#include <expected>
#include <string>

#include "wasm/error.h"

namespace orvel::rt {

template <typename T> using Result = std::expected<T, wasm::Error>;

inline wasm::Error error(std::string message) {
  return wasm::Error{std::move(message)};
}
// An internal error of the system, not of the program: made out of line, off
// the paths that succeed.
[[gnu::cold, gnu::noinline]] inline wasm::Error ice(std::string message) {
  return error("ICE: " + std::move(message));
}
// `cause` under the context `outer`.
inline wasm::Error context(std::string outer, const wasm::Error& cause) {
  return error(std::move(outer) + ": " + cause.message);
}

} // namespace orvel::rt
