/*
 * Decodes and checks UTF-8 and lays out text by lines. utf8_sequence_length is the one validator
 * that decode_utf8, is_valid_utf8 and to_utf8_lossy share, and on invalid input each of them steps
 * forward a single byte. indent uses decoding to tell blank lines from visible ones.
 */
#include "utils/text.h"

namespace orvel::utils {
namespace {

bool has_visible_char(std::string_view line) {
  for (std::size_t pos = 0; pos < line.size();) {
    if (!is_white_space(decode_utf8(line, pos))) return true;
  }
  return false;
}

// Length of the valid UTF-8 sequence at `pos`, or 0 when it is invalid.
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(pos);
  if (lead < 0x80) return 1;
  std::size_t length;
  char32_t min;
  if ((lead & 0xe0) == 0xc0)
    length = 2, min = 0x80;
  else if ((lead & 0xf0) == 0xe0)
    length = 3, min = 0x800;
  else if ((lead & 0xf8) == 0xf0)
    length = 4, min = 0x10000;
  else
    return 0;
  if (pos + length > text.size()) return 0;
  // Masking with 0x7f >> length keeps the lead byte's payload bits: 0x1f for two bytes, 0x0f for
  // three, 0x07 for four.
  char32_t c = lead & (0x7f >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if (!is_utf8_continuation(byte(pos + i))) return 0;
    c = (c << 6) | (byte(pos + i) & 0x3f);
  }
  // Rejects overlong forms (C0 80 decodes to 0, below the two-byte minimum 0x80), values past
  // U+10FFFF and surrogates.
  if (c < min || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) return 0;
  return length;
}

} // namespace

std::string indent(std::string text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  std::string_view rest = text;
  bool first = true;
  // Example: "a\n\nb\n" becomes "  a\n\n  b\n"; the blank line gets no indent.
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (!first) out += '\n';
    first = false;
    if (has_visible_char(line)) out += "  ";
    out += line;
    if (end == std::string_view::npos) return out;
    rest.remove_prefix(end + 1);
  }
  // Reached only for empty text or text ending in a line feed.
  if (!text.empty()) out += '\n'; // the text ended with a line break
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

char32_t decode_utf8(std::string_view text, std::size_t& pos) {
  std::size_t length = utf8_sequence_length(text, pos);
  if (length == 0) {
    ++pos;
    return 0xfffd;
  }
  auto lead = static_cast<unsigned char>(text[pos]);
  // An ASCII byte is taken whole, because the mask 0x7f >> 1 = 0x3f would drop its bit 6.
  char32_t c = length == 1 ? lead : lead & (0x7f >> length);
  for (std::size_t i = 1; i < length; ++i)
    c = (c << 6) | (text[pos + i] & 0x3f);
  pos += length;
  return c;
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t length = utf8_sequence_length(text, pos);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

std::string to_utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t length = utf8_sequence_length(text, pos);
    if (length == 0) {
      out += "\xef\xbf\xbd";
      ++pos;
    } else {
      out += text.substr(pos, length);
      pos += length;
    }
  }
  return out;
}

std::vector<std::size_t> line_starts(std::string_view text) {
  std::vector<std::size_t> starts{0};
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool crlf = text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n';
    // A carriage return before a line feed gives no start of its own, so "a\r\nb\rc" yields 0, 3
    // and 5. A trailing break adds a start equal to the text's size.
    if ((text[i] == '\n' || text[i] == '\r') && !crlf) starts.push_back(i + 1);
  }
  return starts;
}

} // namespace orvel::utils
