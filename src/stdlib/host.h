// The standard library's host functions over plain host values. A failure that
// belongs to the running program is a text error; the runtime's conversions
// turn it into the pending panic message.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::stdlib {

struct Unit {};

// A host result: the value, or the text of a failure of the program.
template <typename T> using HostResult = std::expected<T, std::string>;

// A failure to write standard output, with the system's reason. It is no
// failure of the program: it ends the run at once.
struct WriteError {
  std::string text;
};
template <typename T> using Written = std::expected<T, WriteError>;

// Writes `bytes` to standard output, through the stream that every writer of
// the process shares.
Written<Unit> write_stdout(std::string_view bytes);
// Writes out what the stream still holds.
Written<Unit> flush_stdout();

// The process's command-line words, recorded by the driver at start-up; "args"
// yields those after the first three.
void set_process_args(std::vector<std::string> words);

namespace host {

// The `length` bytes at `offset` of the caller's linear memory (null when the
// caller has none), viewed in place.
HostResult<std::string_view> alloc_string(const std::span<const std::uint8_t>* memory,
                                          std::int32_t offset, std::int32_t length);
Written<Unit> print(std::string_view s);
Written<Unit> println(std::string_view s);
Written<HostResult<Unit>> putb(std::int32_t byte);
std::string int_to_string(std::int32_t n);
// The shortest text that reads back as `x`, without exponent or trailing ".0".
std::string float_to_string(float x);
HostResult<Unit> assert_(bool cond, std::string_view text, std::int32_t line);
HostResult<std::vector<std::string>> args();
HostResult<std::string> read_file(std::string_view path);
HostResult<std::string> nth_char(std::string_view s, std::int32_t i);
float log(float x);
float exp(float x);
float sigmoid(float x);

} // namespace host
} // namespace orvel::stdlib
