// Draws a report for the terminal: the message, then each label as a framed
// excerpt of the named source with line numbers, an underline of the label's
// bytes and the label's text. Offsets are clamped to the text and widened to
// character boundaries, so any label renders. A long line is cut to a window
// around the label, so the excerpt's size does not depend on the line's.
#include "diag/report.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "utils/text.h"

namespace orvel::diag {
namespace {

constexpr std::size_t kTabWidth = 4;
// A label over more lines shows only its first and last lines.
constexpr std::size_t kHeadLines = 3, kTailLines = 2;
// A line wider than kMaxColumns shows kMaxColumns of its columns, from
// kContextColumns before the underline's start (or its last ones).
constexpr std::size_t kMaxColumns = 120, kContextColumns = 40;

struct Glyphs {
  const char* top;     // frame opening before "[name:line:col]"
  const char* side;    // frame beside a source line
  const char* note;    // frame beside an underline or label line
  const char* bottom;  // frame closing
  const char* under;   // underline
  const char* connect; // underline where the label line starts
  const char* point;   // a zero-length label
  const char* leader;  // start of the label line
  const char* skip;    // frame beside the omitted middle of a long label
  const char* cut;     // where a long line is cut
};

constexpr Glyphs kUnicode{"╭─", "│", "·", "╰────", "─", "┬", "▲", "╰── ", "⋮", "…"};
constexpr Glyphs kAscii{",-", "|", ":", "`----", "^", "^", "^", "`-- ", "...", "..."};

struct Style {
  bool on;
  std::string paint(std::string_view text, const char* code) const {
    if (!on) return std::string(text);
    return std::string("\x1b[") + code + "m" + std::string(text) + "\x1b[0m";
  }
};

constexpr const char* kBoldRed = "1;31";
constexpr const char* kDim = "2";
constexpr const char* kMagenta = "1;35";

// The lines of a text: [start, end) byte ranges without the line break.
struct Lines {
  std::string_view text;
  std::vector<std::size_t> starts;

  explicit Lines(std::string_view t) : text(t), starts(utils::line_starts(t)) {}
  // The line holding `offset` (an offset at a line's start belongs to it).
  std::size_t line_of(std::size_t offset) const {
    return static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), offset) -
                                    starts.begin()) -
           1;
  }
  std::string_view line(std::size_t n) const {
    std::size_t start = starts[n];
    std::size_t end = text.size();
    if (n + 1 < starts.size()) {
      end = starts[n + 1] - 1; // the break, or the line feed of a CR LF
      if (end > start && text[end] == '\n' && text[end - 1] == '\r') --end;
    }
    return text.substr(start, end - start);
  }
};

// The printable form of a source line: tabs expanded, control characters and
// invalid bytes replaced.
std::string printable(std::string_view line, bool ascii) {
  std::string out;
  for (std::size_t pos = 0; pos < line.size();) {
    std::size_t before = pos;
    char32_t c = utils::decode_utf8(line, pos);
    if (c == '\t')
      out.append(kTabWidth, ' ');
    else if (c < 0x20 || c == 0x7f || c == 0xfffd)
      out += ascii ? "?" : "\xef\xbf\xbd";
    else
      out += line.substr(before, pos - before);
  }
  return out;
}

// Display columns of the character at `pos`, which moves past it, as
// `printable` draws it.
std::size_t columns_of_next(std::string_view text, std::size_t& pos) {
  return utils::decode_utf8(text, pos) == '\t' ? kTabWidth : 1;
}

// Display columns taken by `prefix`.
std::size_t width(std::string_view prefix) {
  std::size_t columns = 0;
  for (std::size_t pos = 0; pos < prefix.size();)
    columns += columns_of_next(prefix, pos);
  return columns;
}

std::size_t count_chars(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < text.size(); ++n)
    utils::decode_utf8(text, pos);
  return n;
}

std::string repeat(const char* glyph, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i)
    out += glyph;
  return out;
}

struct Range {
  std::size_t start, end;
};

// The bytes of `line` shown for an underline starting at byte `from`: the
// whole line when it fits in kMaxColumns, otherwise a window of about that
// many columns around `from`.
Range shown_part(std::string_view line, std::size_t from) {
  std::size_t total = width(line);
  if (total <= kMaxColumns) return {0, line.size()};
  std::size_t at = width(line.substr(0, from));
  std::size_t first =
      std::min(at > kContextColumns ? at - kContextColumns : 0, total - kMaxColumns);
  std::size_t pos = 0, column = 0;
  while (pos < line.size() && column < first)
    column += columns_of_next(line, pos);
  std::size_t start = pos;
  while (pos < line.size() && column < first + kMaxColumns)
    column += columns_of_next(line, pos);
  return {start, pos};
}

// The label's bytes clamped to the text and widened to whole characters.
Range clamp(const Label& label, std::string_view text) {
  std::size_t start = std::min(label.offset, text.size());
  std::size_t end = label.length > text.size() - start ? text.size() : start + label.length;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  while (start > 0 && start < text.size() && utils::is_utf8_continuation(byte(start)))
    --start;
  if (label.length == 0) return {start, start};
  while (end < text.size() && utils::is_utf8_continuation(byte(end)))
    ++end;
  return {start, end};
}

struct Renderer {
  const NamedSource& source;
  Lines lines;
  bool ascii;
  Style style;
  std::size_t gutter; // width of the widest line number
  std::string out;

  const Glyphs& glyphs() const { return ascii ? kAscii : kUnicode; }

  void margin(std::string_view number, const char* frame) {
    out += "\n ";
    out += std::string(gutter - number.size(), ' ');
    out += style.paint(std::string(number) + " " + frame, kDim);
    out += ' ';
  }

  // A line of the frame around an excerpt, left of the gutter's rule.
  void frame(std::string_view text) {
    out.append("\n").append(gutter + 2, ' ');
    out += style.paint(text, kDim);
  }

  // Line `n` of a label over `range` and its underline, which on the first
  // line starts at the label and on later lines after the indentation. The
  // last line carries the connector to the label's text; returns its column.
  std::size_t underlined_line(std::size_t n, Range range, bool first, bool last) {
    std::string_view whole = lines.line(n);
    std::size_t from = first ? range.start - lines.starts[n] : whole.find_first_not_of(" \t");
    std::size_t to = last ? std::min(range.end - lines.starts[n], whole.size()) : whole.size();
    from = std::min(from, whole.size());
    Range part = shown_part(whole, from);
    std::string_view line = whole.substr(part.start, part.end - part.start);
    std::string_view lead = part.start > 0 ? glyphs().cut : "";
    margin(std::to_string(n + 1), glyphs().side);
    out += std::string(lead) + printable(line, ascii);
    if (part.end < whole.size()) out += glyphs().cut;
    from -= part.start;
    to = std::clamp(to, part.start, part.end) - part.start;
    std::size_t column = width(lead) + width(line.substr(0, from));
    std::size_t span = width(line.substr(from, to > from ? to - from : 0));
    std::string mark;
    if (range.end == range.start)
      mark = glyphs().point;
    else if (last)
      mark = std::string(glyphs().connect) + repeat(glyphs().under, span ? span - 1 : 0);
    else if (span == 0)
      return column; // a blank line inside the label
    else
      mark = repeat(glyphs().under, span);
    margin("", glyphs().note);
    out += std::string(column, ' ') + style.paint(mark, kMagenta);
    return column;
  }

  void label(const Label& label) {
    Range range = clamp(label, source.text);
    std::size_t first = lines.line_of(range.start);
    std::size_t last = range.end > range.start ? lines.line_of(range.end - 1) : first;
    std::string_view head =
        lines.text.substr(lines.starts[first], range.start - lines.starts[first]);
    frame(std::string(glyphs().top) + "[" + source.name + ":" + std::to_string(first + 1) + ":" +
          std::to_string(count_chars(head) + 1) + "]");
    std::size_t label_column = 0;
    for (std::size_t n = first; n <= last; ++n) {
      if (n == first + kHeadLines && last - first + 1 > kHeadLines + kTailLines + 1) {
        margin("", glyphs().skip); // the middle of a long label
        n = last - kTailLines + 1;
      }
      label_column = underlined_line(n, range, n == first, n == last);
    }
    if (!label.text.empty()) {
      margin("", glyphs().note);
      out += std::string(label_column, ' ') + style.paint(glyphs().leader + label.text, kMagenta);
    }
    frame(glyphs().bottom);
  }
};

} // namespace

RenderOptions RenderOptions::from_environment() {
  const char* ascii = std::getenv("ORVEL_ASCII");
  return {isatty(STDERR_FILENO) && std::getenv("NO_COLOR") == nullptr,
          ascii && std::strcmp(ascii, "1") == 0};
}

std::string render(const Report& report, const RenderOptions& options) {
  Style style{options.color};
  std::string out = style.paint(report.message, kBoldRed);
  if (!report.source || report.labels.empty()) return out;
  Renderer renderer{*report.source, Lines(report.source->text), options.ascii, style, 1,
                    std::move(out)};
  for (const Label& label : report.labels) {
    Range range = clamp(label, report.source->text);
    std::size_t last =
        renderer.lines.line_of(range.end > range.start ? range.end - 1 : range.start);
    renderer.gutter = std::max(renderer.gutter, std::to_string(last + 1).size());
  }
  for (const Label& label : report.labels)
    renderer.label(label);
  return std::move(renderer.out);
}

} // namespace orvel::diag
