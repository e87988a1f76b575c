// The runtime's error values: engine errors pass through it unchanged, so the
// runtime reports its own failures in the engine's error type, marked with
// their kind.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "utils/error.h"
#include "wasm/error.h"

namespace orvel::rt {

template <typename T> using Result = std::expected<T, wasm::Error>;

inline wasm::Error error(std::string message) {
  return wasm::Error{std::move(message)};
}
// An internal error of the system, not of the program: made out of line, off
// the paths that succeed.
[[gnu::cold, gnu::noinline]] inline wasm::Error ice(std::string message) {
  return wasm::Error("ICE: " + std::move(message), {}, wasm::ErrorKind::Internal);
}
// An internal error that `cause` made: its message follows, its causes stay.
[[gnu::cold, gnu::noinline]] inline wasm::Error ice(std::string message, const wasm::Error& cause) {
  return wasm::Error("ICE: " + std::move(message) + ": " + cause.message, cause.causes,
                     wasm::ErrorKind::Internal);
}

// What the message of a failure of the program starts with.
inline constexpr std::string_view kPanicked = "function panicked with error: ";
// The failure of the program that `message` describes.
[[gnu::cold, gnu::noinline]] inline wasm::Error panicked(std::string_view message) {
  std::string text(kPanicked);
  text += message;
  return wasm::Error(std::move(text), {}, wasm::ErrorKind::Panic);
}

// An engine error as a general one, with its chain of causes.
inline Error general_error(const wasm::Error& error) {
  Error general = Error::make(error.message);
  general.causes = error.causes;
  return general;
}

} // namespace orvel::rt
