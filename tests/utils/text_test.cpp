/*
 * Tests text helpers: joining items with ", " or newlines, indenting non-blank lines by two
 * spaces, validating UTF-8, and converting invalid UTF-8 lossily.
 */
#include "utils/text.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvel::utils {
namespace {

TEST(Text, WriteSeparated) {
  struct Case {
    std::vector<std::string> items;
    std::string comma, newline;
  } cases[] = {
      {{}, "", ""},
      {{"a"}, "a", "a"},
      {{"a", "b", "c"}, "a, b, c", "a\nb\nc"},
  };
  // No items give empty output, and a single item has no separator.
  for (const Case& c : cases) {
    std::ostringstream comma, newline;
    write_comma_separated(comma, c.items);
    write_newline_separated(newline, c.items);
    EXPECT_EQ(comma.str(), c.comma);
    EXPECT_EQ(newline.str(), c.newline);
  }
}

TEST(Text, Indent) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"x", "  x"},
      {"x\n", "  x\n"},
      {"a\n\nb", "  a\n\n  b"},
      {"a\n\nb\n", "  a\n\n  b\n"},
      {"\n", "\n"},
      {"   ", "   "},
      {"a\n \t\nb", "  a\n \t\n  b"},
      {"\xc2\xa0\xe3\x80\x80", "\xc2\xa0\xe3\x80\x80"}, // no-break and ideographic spaces
      {" x", "   x"},
  };
  // Only lines holding a non-space character gain two spaces. Empty input, blank lines, and lines
  // of spaces or tabs stay as they are, and so does the line of Unicode spaces.
  for (const Case& c : cases)
    EXPECT_EQ(indent(c.in), c.out) << c.in;
}

TEST(Text, Utf8) {
  EXPECT_TRUE(is_valid_utf8("a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"));
  // Each bad string breaks UTF-8 in a different way: an invalid byte, a cut-off sequence, an
  // overlong form, a surrogate, and a value past the Unicode range.
  for (std::string bad : {"\xff", "\xc3", "\xc0\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80"})
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
  // The invalid byte becomes one replacement character, three bytes in UTF-8, and the bytes around
  // it are kept.
  EXPECT_EQ(to_utf8_lossy("a\xff"
                          "b"),
            "a\xef\xbf\xbd"
            "b");
}

} // namespace
} // namespace orvel::utils
