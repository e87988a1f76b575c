/*
 * Tests render(), which turns a Report of a message, labels (offset, length, text) and an optional
 * named source into text. labelled builds the usual one-label report on a.orv; the second argument
 * of render selects colour, then the ASCII glyph set, and without it the Unicode glyphs are used.
 * The cases pin the excerpt layout, 1-based line:column headers, every kind of line break,
 * clamping of offsets past the end or inside a character, tab expansion and windows cut from long
 * lines. A fuzz loop only requires that any label renders.
 */
#include "diag/report.h"

#include <random>

#include <gtest/gtest.h>

namespace orvel::diag {
namespace {

Report labelled(std::string text, std::size_t offset, std::size_t length,
                std::string label = "here") {
  return {
      "parse error", {{offset, length, std::move(label)}}, NamedSource{"a.orv", std::move(text)}};
}

TEST(Render, WithoutSourceOrLabelsOnlyTheMessage) {
  // Without a source the label is ignored; with a source but no labels only the message is printed
  // too.
  EXPECT_EQ(render({"No such file or directory (os error 2)", {{0, 1, "x"}}, std::nullopt}),
            "No such file or directory (os error 2)");
  EXPECT_EQ(render({"insecure", {}, NamedSource{"a.orv", "fn"}}), "insecure");
}

// The ASCII excerpt of one line with a one-byte label "here" at `column`.
std::string one_line(const std::string& at, const std::string& line, std::size_t column) {
  std::string indent(column, ' ');
  return "parse error\n   ,-[a.orv:" + at + "]\n 1 | " + line + "\n   : " + indent +
         "^\n   : " + indent + "`-- here\n   `----";
}

TEST(Render, Ascii) {
  struct Case {
    const char* name;
    Report report;
    std::string out;
  } cases[] = {
      {"token", labelled("fn main() { }", 12, 1),
       "parse error\n"
       "   ,-[a.orv:1:13]\n"
       " 1 | fn main() { }\n"
       "   :             ^\n"
       "   :             `-- here\n"
       "   `----"},
      {"point at the end", labelled("fn", 2, 0, "unrecognized EOF"),
       "parse error\n"
       "   ,-[a.orv:1:3]\n"
       " 1 | fn\n"
       "   :   ^\n"
       "   :   `-- unrecognized EOF\n"
       "   `----"},
      {"second line, crlf", labelled("a\r\nlet x\r\n", 7, 1),
       "parse error\n"
       "   ,-[a.orv:2:5]\n"
       " 2 | let x\n"
       "   :     ^\n"
       "   :     `-- here\n"
       "   `----"},
      {"third line after a lone carriage return", labelled("a\r\r\nlet x", 8, 1),
       "parse error\n"
       "   ,-[a.orv:3:5]\n"
       " 3 | let x\n"
       "   :     ^\n"
       "   :     `-- here\n"
       "   `----"},
      {"past the end", labelled("ab", 40, 3),
       "parse error\n"
       "   ,-[a.orv:1:3]\n"
       " 1 | ab\n"
       "   :   ^\n"
       "   :   `-- here\n"
       "   `----"},
      {"inside a multi-byte char", labelled("x \xc3\xa9 y", 3, 1),
       "parse error\n"
       "   ,-[a.orv:1:3]\n"
       " 1 | x \xc3\xa9 y\n"
       "   :   ^\n"
       "   :   `-- here\n"
       "   `----"},
      {"empty text", labelled("", 0, 0),
       "parse error\n"
       "   ,-[a.orv:1:1]\n"
       " 1 | \n"
       "   : ^\n"
       "   : `-- here\n"
       "   `----"},
      {"tab and two lines", labelled("\tab\ncd", 1, 4, ""),
       "parse error\n"
       "   ,-[a.orv:1:2]\n"
       " 1 |     ab\n"
       "   :     ^^\n"
       " 2 | cd\n"
       "   : ^\n"
       "   `----"},
      {"long line cut on both sides",
       labelled(std::string(200, 'a') + "X" + std::string(200, 'b'), 200, 1),
       one_line("1:201", "..." + std::string(40, 'a') + "X" + std::string(79, 'b') + "...", 43)},
      {"long line, a label at its end", labelled(std::string(300, '\t') + "Z", 300, 1),
       one_line("1:301", "..." + std::string(116, ' ') + "Z", 119)},
  };
  // {false, true} means no colour and ASCII glyphs. The long-line window shows 40 characters
  // before the label and 79 after, with "..." on each cut side, so the caret sits at 3 + 40 = 43;
  // the tabs widen to spaces, of which 116 remain before Z. A label of length 4 from offset 1 in
  // "\tab\ncd" covers "ab", the break and "c", so both lines get carets.
  for (const Case& c : cases)
    EXPECT_EQ(render(c.report, {false, true}), c.out) << c.name;
}

// A label on a huge line renders a window of it, in either glyph set.
TEST(Render, HugeLineStaysSmall) {
  // Ten million bytes on one line: a label in the middle and one over the whole text must both
  // render under 1000 bytes, so only a window of the line is printed.
  std::string text(10'000'000, 'x');
  for (bool ascii : {false, true}) {
    EXPECT_LT(render(labelled(text, 5'000'000, 3), {false, ascii}).size(), 1000u);
    EXPECT_LT(render(labelled(text, 0, text.size()), {false, ascii}).size(), 1000u);
  }
}

TEST(Render, Unicode) {
  std::string text(9, '\n');
  text += "let x = 1";
  EXPECT_EQ(render(labelled(text, 13, 1, "l")), "parse error\n"
                                                "    ╭─[a.orv:10:5]\n"
                                                " 10 │ let x = 1\n"
                                                "    ·     ┬\n"
                                                "    ·     ╰── l\n"
                                                "    ╰────");
  // Offset 1, length 6 covers "b", the break and "  cd": the first line is only underlined, and
  // the ┬ and the label go under the last line.
  EXPECT_EQ(render(labelled("ab\n  cd", 1, 6, "x")), "parse error\n"
                                                     "   ╭─[a.orv:1:2]\n"
                                                     " 1 │ ab\n"
                                                     "   ·  ─\n"
                                                     " 2 │   cd\n"
                                                     "   ·   ┬─\n"
                                                     "   ·   ╰── x\n"
                                                     "   ╰────");
  // An empty label keeps the ┬ but prints no ╰── row.
  EXPECT_EQ(render(labelled("abc", 0, 3, "")), "parse error\n"
                                               "   ╭─[a.orv:1:1]\n"
                                               " 1 │ abc\n"
                                               "   · ┬──\n"
                                               "   ╰────");
}

// Any label over any text renders: offsets past the end, inside characters,
// on line breaks.
TEST(Render, ArbitraryLabelsRender) {
  // The pieces mix both line breaks, two- and three-byte characters, a tab and a byte that is not
  // valid UTF-8; seed 3 makes every run draw the same texts.
  const std::string pieces[] = {"a", "\n", "\r\n", "\xc3\xa9", "\xe2\x82\xac", "\t", "\xff", " "};
  std::mt19937 random(3);
  for (int i = 0; i < 2000; ++i) {
    std::string text;
    for (int n = random() % 12; n > 0; --n)
      text += pieces[random() % std::size(pieces)];
    // Offsets and lengths reach up to two past the end of the text.
    std::size_t offset = random() % (text.size() + 3), length = random() % (text.size() + 3);
    for (bool ascii : {false, true}) {
      std::string out = render(labelled(text, offset, length, "l"), {i % 2 == 0, ascii});
      // Only the message is checked: the loop requires that rendering finishes for whatever label
      // was drawn.
      EXPECT_NE(out.find("parse error"), std::string::npos);
    }
  }
}

TEST(Render, ColourWrapsTheMessage) {
  std::string out = render({"boom", {}, std::nullopt}, {true, false});
  // Colour wraps the message in an ANSI colour code and a reset.
  EXPECT_EQ(out, "\x1b[1;31mboom\x1b[0m");
}

} // namespace
} // namespace orvel::diag
