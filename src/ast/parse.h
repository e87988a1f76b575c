// The front door of the front end: reading a source file and parsing it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "ast/types.h"
#include "diag/report.h"

namespace orvel::ast {

// The deepest nesting a parse accepts: brackets and braces open at once,
// levels of a type, and levels of an expression tree where a statement after
// another, a let's body and the next link of an operator chain (a + b + c,
// a[0][1], t.m().n()) stay on the level they continue. Deeper input is the
// parse error "nesting too deep".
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
