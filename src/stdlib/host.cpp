/*
 * Implements the standard library's host functions and the process-wide standard-output helpers.
 * Every writer goes through write_stdout. A short write or a failed flush becomes a WriteError
 * with the strerror text and errno, and callers pass it up unchanged. Failures that belong to the
 * running program come back as the text of a HostResult instead. The command-line words live in a
 * function-local static that set_process_args fills and args reads, so the driver must record them
 * before any program calls args.
 */
#include "stdlib/host.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "utils/float_text.h"
#include "utils/read_file.h"
#include "utils/text.h"

namespace orvel::stdlib {
namespace {

// A function-local static, so the vector exists on first use from either set_process_args or args,
// whichever comes first.
std::vector<std::string>& process_args() {
  static std::vector<std::string> words;
  return words;
}

// The text of an operating-system error: its description, then its code.
std::string os_error_text(int code) {
  // Built as the strerror text for the code, followed by " (os error N)" with that same number.
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

// The failed write that set errno.
std::unexpected<WriteError> write_failure() {
  // Reads errno when it is called, so it must follow the failing stdio call directly, before
  // anything else can change errno.
  return std::unexpected(WriteError{"failed to write to standard output: " + os_error_text(errno)});
}

} // namespace

Written<Unit> write_stdout(std::string_view bytes) {
  // Any count short of bytes.size() counts as failure; an empty view writes nothing and succeeds.
  if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) return write_failure();
  return Unit{};
}

Written<Unit> flush_stdout() {
  if (std::fflush(stdout) != 0) return write_failure();
  return Unit{};
}

void set_process_args(std::vector<std::string> words) {
  process_args() = std::move(words);
}

namespace host {

HostResult<std::string_view> alloc_string(const std::span<const std::uint8_t>* memory,
                                          std::int32_t offset, std::int32_t length) {
  if (memory == nullptr) return std::unexpected("alloc_string not called from wasm");
  if (length < 0 || offset < 0) return std::unexpected("failed to read memory");
  // Summed in 64 bits so offset plus length cannot overflow int32: offset 2147483647 with length 1
  // gives 2147483648, which the size check then rejects.
  auto end = static_cast<std::uint64_t>(offset) + static_cast<std::uint64_t>(length);
  if (end > memory->size()) return std::unexpected("failed to read memory");
  // The view is not a copy: it stays tied to the bytes that memory points at.
  std::string_view text(reinterpret_cast<const char*>(memory->data()) + offset,
                        static_cast<std::size_t>(length));
  if (!utils::is_valid_utf8(text)) return std::unexpected("string is not utf-8");
  return text;
}

Written<Unit> print(std::string_view s) {
  return write_stdout(s);
}

Written<Unit> println(std::string_view s) {
  // The newline is written only after s succeeds, and a failure in either write is returned as it
  // is.
  if (auto written = write_stdout(s); !written) return written;
  return write_stdout("\n");
}

// The outer layer is the stdout failure that ends the run; the inner one is the program's own
// error for a value outside 0 to 255.
Written<HostResult<Unit>> putb(std::int32_t byte) {
  if (byte < 0 || byte > 255)
    return HostResult<Unit>(
        std::unexpected("putb: " + std::to_string(byte) + " is not a byte (0 to 255)"));
  const char bytes[] = {static_cast<char>(byte)};
  // Rewrapped in the outer layer so that a write failure is not taken for the program's error.
  if (auto written = write_stdout({bytes, 1}); !written) return std::unexpected(written.error());
  return HostResult<Unit>(Unit{});
}

std::string int_to_string(std::int32_t n) {
  return std::to_string(n);
}

std::string float_to_string(float x) {
  return utils::float_text(x);
}

HostResult<Unit> assert_(bool cond, std::string_view text, std::int32_t line) {
  if (cond) return Unit{};
  return std::unexpected("assertion `" + std::string(text) + "` failed on line " +
                         std::to_string(line));
}

HostResult<std::vector<std::string>> args() {
  const auto& words = process_args();
  std::vector<std::string> out;
  // Starts at index 3, so the first three words are skipped and three or fewer words give an empty
  // list. One word that is not valid UTF-8 fails the whole call, and the error shows it converted
  // lossily.
  for (std::size_t i = 3; i < words.size(); ++i) {
    if (!utils::is_valid_utf8(words[i]))
      return std::unexpected("command-line argument is not valid Unicode: " +
                             utils::to_utf8_lossy(words[i]));
    out.push_back(words[i]);
  }
  return out;
}

HostResult<std::string> read_file(std::string_view path) {
  auto text = utils::read_regular_file(std::string(path).c_str());
  // The error of read_regular_file is treated as an OS error code and turned into text.
  if (!text) return std::unexpected(os_error_text(text.error()));
  if (!utils::is_valid_utf8(*text)) return std::unexpected("stream did not contain valid UTF-8");
  return std::move(*text);
}

HostResult<std::string> nth_char(std::string_view s, std::int32_t i) {
  // The index counts bytes, not characters: in "aé", which is 3 bytes, index 2 is in range.
  if (i < 0 || static_cast<std::size_t>(i) >= s.size())
    return std::unexpected("nth_char: byte index " + std::to_string(i) +
                           " is out of range for a string of " + std::to_string(s.size()) +
                           " bytes");
  auto at = static_cast<std::size_t>(i);
  // Only single-byte characters pass: the byte must begin a character and must not be followed by
  // a continuation byte. In "aé", index 0 passes, while index 1 starts é but byte 2 continues it,
  // so it fails.
  bool starts = !utils::is_utf8_continuation(s[at]);
  bool ends = at + 1 == s.size() || !utils::is_utf8_continuation(s[at + 1]);
  if (!starts || !ends)
    return std::unexpected("nth_char: byte index " + std::to_string(i) +
                           " is inside a multi-byte character");
  return std::string(1, s[at]);
}

float log(float x) {
  return std::log(x);
}
float exp(float x) {
  return std::exp(x);
}
float sigmoid(float x) {
  // Computed as 1 / (e^-x + 1). For a large negative x, exp overflows to infinity and the result
  // goes to 0; for a large positive x it approaches 1.
  return 1.0f / (std::exp(-x) + 1.0f);
}

} // namespace host
} // namespace orvel::stdlib
