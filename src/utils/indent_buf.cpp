/*
 * Indents text on its way to the sink. Bytes reach put through overflow and xsputn. Once the
 * current line has shown a visible character they pass straight through; until then they gather in
 * pending_. decide writes the indentation and the gathered text together at the first visible
 * character, and a line break clears visible_ again.
 */
#include "utils/indent_buf.h"

#include "utils/text.h"

namespace orvel::utils {
namespace {

std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xe0) == 0xc0) return 2;
  if ((lead & 0xf0) == 0xe0) return 3;
  if ((lead & 0xf8) == 0xf0) return 4;
  return 1;
}

} // namespace

void IndentBuf::finish() {
  decide(true);
  sink_ << pending_;
  pending_.clear();
  scan_ = 0;
}

IndentBuf::int_type IndentBuf::overflow(int_type ch) {
  if (!traits_type::eq_int_type(ch, traits_type::eof())) put(traits_type::to_char_type(ch));
  return traits_type::not_eof(ch);
}

std::streamsize IndentBuf::xsputn(const char* s, std::streamsize n) {
  for (std::streamsize i = 0; i < n; ++i)
    put(s[i]);
  return n;
}

void IndentBuf::put(char c) {
  if (visible_) {
    sink_.put(c);
    if (c == '\n') visible_ = false;
    return;
  }
  if (c == '\n') {
    // A line holding only white space is written out here without any indentation.
    finish();
    sink_.put('\n');
    return;
  }
  pending_ += c;
  decide(false);
}

void IndentBuf::decide(bool line_ends) {
  while (scan_ < pending_.size()) {
    // A lead byte whose sequence is not yet complete returns to wait for its remaining bytes.
    if (!line_ends &&
        scan_ + sequence_length(static_cast<unsigned char>(pending_[scan_])) > pending_.size())
      return;
    if (!is_white_space(decode_utf8(pending_, scan_))) {
      sink_ << std::string(2 * depth, ' ') << pending_;
      pending_.clear();
      scan_ = 0;
      visible_ = true;
      return;
    }
  }
}

} // namespace orvel::utils
