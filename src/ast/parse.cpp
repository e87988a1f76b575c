// The parse entry: runs the generated parser over the lexer's tokens and turns
// the first error into a parse diagnostic.
#include "ast/parse.h"

#include <algorithm>

#include "grammar.hpp"
#include "utils/panic.h"

namespace orvel::ast {

namespace grammar {

// Token kinds follow the terminal order, starting after Bison's own three.
constexpr int kFirstToken = ProgramParser::token::TOK_STRING;
#define X(name, display)                                                                           \
  static_assert(ProgramParser::token::TOK_##name == kFirstToken + int(Terminal::name));
ORVEL_TERMINALS(X)
#undef X

int yylex(Value* value, Location* where, GrammarContext& ctx) {
  Token token = ctx.lexer.next();
  *where = Location{token.start, token.end};
  switch (token.terminal) {
  case Terminal::End:
    *where = Location{ctx.last_token_end, ctx.last_token_end};
    return ProgramParser::token::TOK_YYEOF;
  case Terminal::Invalid:
    ctx.error = ParseError{"invalid token", token.start, 0};
    return ProgramParser::token::TOK_YYerror;
  default: break;
  }
  ctx.last_token_end = token.end;
  if (!ctx.nesting_ok(ctx.stack_size(), *where)) return ProgramParser::token::TOK_YYerror;
  if (token.terminal <= Terminal::IDENT) value->text = ctx.lexer.text(token);
  return kFirstToken + int(token.terminal);
}

bool GrammarContext::nesting_ok(std::size_t depth, const Location& where) {
  if (depth <= kMaxNesting) return true;
  error = ParseError{"nesting too deep (the limit is " + std::to_string(kMaxNesting) + ")",
                     where.begin, where.end - where.begin};
  return false;
}

std::size_t GrammarContext::line_of(std::size_t offset) {
  if (line_starts.empty()) {
    line_starts.push_back(0);
    for (std::size_t i = 0; i < text.size(); ++i) {
      bool crlf = text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n';
      if ((text[i] == '\n' || text[i] == '\r') && !crlf) line_starts.push_back(i + 1);
    }
  }
  return static_cast<std::size_t>(std::upper_bound(line_starts.begin(), line_starts.end(), offset) -
                                  line_starts.begin());
}

} // namespace grammar

std::expected<Ast, diag::Report> parse(const Input& input) {
  grammar::GrammarContext ctx(input.text);
  grammar::ProgramParser parser(ctx);
  if (parser.parse() != 0) {
    if (!ctx.error) panic("parser stopped without an error");
    return std::unexpected(ctx.error->into_report());
  }
  return Ast{std::move(ctx.program), ctx.holes};
}

diag::Report ParseError::into_report() const {
  return diag::Report{"parse error", {diag::Label{offset, length, explanation, false}}, {}};
}

std::string ParseError::debug() const {
  return "ParseError { explanation: " + debug_string(explanation) +
         ", span: SourceSpan { offset: " + std::to_string(offset) +
         ", length: " + std::to_string(length) + " } }";
}

} // namespace orvel::ast
