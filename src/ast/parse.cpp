// The parse entry: runs the generated parser over the lexer's tokens and turns
// the first error into a parse diagnostic.
#include "ast/parse.h"

#include <algorithm>

#include "grammar.hpp"
#include "utils/panic.h"
#include "utils/text.h"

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
  switch (token.terminal) {
  case Terminal::LPAREN:
  case Terminal::LBRACKET:
  case Terminal::LBRACKET_BAR:
  case Terminal::HASH_LBRACKET:
  case Terminal::LBRACE:
    if (!ctx.nesting_ok(Nesting{static_cast<std::uint32_t>(++ctx.open_brackets), 0}, *where))
      return ProgramParser::token::TOK_YYerror;
    break;
  case Terminal::RPAREN:
  case Terminal::RBRACKET:
  case Terminal::BAR_RBRACKET:
  case Terminal::RBRACE:
    if (ctx.open_brackets > 0) --ctx.open_brackets;
    break;
  default: break;
  }
  if (token.terminal <= Terminal::IDENT) value->text = ctx.lexer.text(token);
  return kFirstToken + int(token.terminal);
}

bool GrammarContext::nesting_ok(Nesting nesting, const Location& where) {
  std::string explanation;
  if (nesting.depth > kMaxNesting)
    explanation = "nesting too deep (the limit is " + std::to_string(kMaxNesting) + ")";
  else if (nesting.height > kMaxTreeHeight)
    explanation = "expression too long (the limit is " + std::to_string(kMaxTreeHeight) +
                  " levels of statements, bindings, operands and nesting)";
  else
    return true;
  error = ParseError{std::move(explanation), where.begin, where.end - where.begin};
  return false;
}

bool GrammarContext::type_nesting_ok(Type type, const Location& where) {
  std::uint32_t depth = 0;
  for_each_child(type, [&](Type child) {
    auto found = type_depths.find(child);
    depth = std::max(depth, found == type_depths.end() ? 1 : found->second);
  });
  type_depths[type] = ++depth;
  return nesting_ok(Nesting{depth, depth}, where);
}

std::size_t GrammarContext::line_of(std::size_t offset) {
  if (line_starts.empty()) line_starts = utils::line_starts(text);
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
