// A compact s-expression form of syntax trees, for comparing parse results
// in tests: (+ a 1), (let x int 1 x), (call f a), ...
#pragma once

#include <string>

#include "ast/types.h"

namespace orvel::ast::test {

std::string dump(const ExprKind& kind);
std::string dump(const Item& item);
std::string dump(const Program& program);

} // namespace orvel::ast::test

#include <expected>

#include "ast/parse.h"

namespace orvel::ast::test {

// Parses `text` as the file "test.orv".
std::expected<Ast, diag::Report> parse_text(std::string text);

} // namespace orvel::ast::test
