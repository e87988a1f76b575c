// An output stream buffer that indents as it writes: two spaces per level of
// `depth` before every line that holds a character other than white space,
// decided at that line's first visible character. Printers raise `depth`
// around a nested block instead of indenting the block's text afterwards.
#pragma once

#include <cstddef>
#include <ostream>
#include <streambuf>
#include <string>

namespace orvel::utils {

class IndentBuf : public std::streambuf {
public:
  explicit IndentBuf(std::ostream& sink) : sink_(sink) {}

  std::size_t depth = 0;

  // Writes out the start of a last line without a line break.
  void finish();

protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;

private:
  std::ostream& sink_;
  bool visible_ = false; // the current line holds a visible character
  std::string pending_;  // the line's white space (and a partial character) so far
  std::size_t scan_ = 0; // bytes of `pending_` already decoded

  void put(char c);
  // Decodes the pending characters; at the first visible one the line's
  // indentation and the pending text are written. A character still missing
  // bytes waits, unless the line ends.
  void decide(bool line_ends);
};

// Runs `print` with a Printer{stream, buf} whose stream indents into `sink`,
// then writes out the last partial line.
template <typename Printer, typename F>
std::ostream& with_indenting_printer(std::ostream& sink, F&& print) {
  IndentBuf buf(sink);
  std::ostream out(&buf);
  Printer printer{out, buf};
  print(printer);
  buf.finish();
  return sink;
}

} // namespace orvel::utils
