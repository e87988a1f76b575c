// The front door of the front end: reading a source file and parsing it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "ast/types.h"
#include "diag/report.h"

namespace orvel::ast {

// The deepest nesting a parse accepts, of each of three kinds: brackets and
// braces open at once (an empty pair and a declaration's own not counted: an
// annotation's, a parameter or field list's, a function body's, an impl's or
// interface's), levels of a type, and expressions open at once that nest
// without brackets of their own (a return's, assignment's or let's value, a
// lambda's body, an if, while or loop). Deeper input is the parse error
// "nesting too deep" at the first token past the limit (for a type, at its
// deepest part).
inline constexpr std::size_t kMaxNesting = 20000;
// The highest expression tree a parse accepts, counting every level (so a
// block of that many statements in a row). Higher input is the parse error
// "expression too long"; the bound keeps the recursive walks of later stages
// (on their 4 GiB stack) and the tree's destructor within their stack.
inline constexpr std::size_t kMaxTreeHeight = 1000000;

// A source file's whole text (valid UTF-8) and the path it was read from.
struct Input {
  std::string text;
  std::filesystem::path path;

  // The file name (last path component, invalid UTF-8 replaced) and the text.
  diag::NamedSource into_named_source() &&;
};

// The parse diagnostic: "parse error" with one label.
struct ParseError {
  std::string explanation;
  std::size_t offset = 0;
  std::size_t length = 0;

  diag::Report into_report() const;
  std::string debug() const;
};

// Reads the file at `path`; any failure is a report holding the system's
// message, without labels or source.
std::expected<Input, diag::Report> read(const std::filesystem::path& path);

// Parses the input's text into a syntax tree, or reports the first error.
std::expected<Ast, diag::Report> parse(const Input& input);

} // namespace orvel::ast
