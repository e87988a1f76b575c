// Text helpers shared by the printers of every intermediate representation.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::utils {

// Writes each item's text form with `separator` between two items.
template <typename Range>
void write_separated(std::ostream& out, const Range& items, std::string_view separator) {
  bool first = true;
  for (const auto& item : items) {
    if (!first) out << separator;
    first = false;
    out << item;
  }
}

template <typename Range> void write_comma_separated(std::ostream& out, const Range& items) {
  write_separated(out, items, ", ");
}

template <typename Range> void write_newline_separated(std::ostream& out, const Range& items) {
  write_separated(out, items, "\n");
}

// Two spaces before every line holding a character that is not white space.
std::string indent(std::string text);

// The offset at which each line of `text` starts, the first line at 0. A line
// break is a line feed, a carriage return followed by a line feed, or a
// carriage return alone.
std::vector<std::size_t> line_starts(std::string_view text);

// Unicode White_Space.
bool is_white_space(char32_t c);

// Whether `byte` continues a UTF-8 sequence (10xxxxxx).
inline bool is_utf8_continuation(unsigned char byte) {
  return (byte & 0xc0) == 0x80;
}

// Decodes the UTF-8 character at `text[pos]`, advancing `pos`. Invalid bytes
// decode as U+FFFD, one byte at a time.
char32_t decode_utf8(std::string_view text, std::size_t& pos);

// Whether `text` is valid UTF-8.
bool is_valid_utf8(std::string_view text);

// `text` with invalid UTF-8 sequences replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view text);

} // namespace orvel::utils
