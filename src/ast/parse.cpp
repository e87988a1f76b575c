// The parse entry: runs the generated parser over the lexer's tokens and turns
// the first error into a parse diagnostic.
#include "ast/parse.h"

#include <algorithm>
#include <utility>

#include "grammar.hpp"
#include "utils/panic.h"
#include "utils/text.h"

namespace orvel::ast {

namespace grammar {

// Token kinds follow the terminal order, starting after Bison's own three,
// and the grammar declares no others.
constexpr int kFirstToken = ProgramParser::token::TOK_STRING;
// Each X asserts that a terminal's Bison token number is kFirstToken plus its Terminal index, so
// yylex can map a terminal to its token by addition.
#define X(name, display)                                                                           \
  static_assert(ProgramParser::token::TOK_##name == kFirstToken + int(Terminal::name));
ORVEL_TERMINALS(X)
#undef X
static_assert(ProgramParser::YYNTOKENS == ProgramParser::symbol_kind::S_STRING + kNumTerminals);

int yylex(Value* value, Location* where, GrammarContext& ctx) {
  Token token = ctx.lexer.next();
  *where = Location{token.start, token.end};
  switch (token.terminal) {
  case Terminal::End:
    *where = Location{ctx.last_token_end, ctx.last_token_end};
    return ProgramParser::token::TOK_YYEOF;
  case Terminal::Invalid:
    // The length of 0 makes the label mark a position, not a span.
    ctx.error = ParseError{"invalid token", token.start, 0};
    // The error token stops the parse with ctx.error already set; parse() panics if a failure
    // comes without it.
    return ProgramParser::token::TOK_YYerror;
  default: break;
  }
  ctx.last_token_end = token.end;
  // The nesting limits are checked before the parser sees the token; a failure has already set
  // ctx.error and is returned as the error token.
  if (!ctx.count_nesting(token.terminal, *where)) return ProgramParser::token::TOK_YYerror;
  // Only STRING, INT, FLOAT and IDENT, the first four terminals, carry their text to the parser.
  if (token.terminal <= Terminal::IDENT) value->text = ctx.lexer.text(token);
  return kFirstToken + int(token.terminal);
}

bool GrammarContext::count_nesting(Terminal terminal, const Location& where) {
  // The two previous tokens are read before they shift, so named() sees whether "keyword IDENT"
  // comes right before this token, as in `fn f (` or `interface I {`.
  Terminal last = previous, before_last = before_previous;
  auto named = [&](Terminal keyword) { return last == Terminal::IDENT && before_last == keyword; };
  before_previous = std::exchange(previous, terminal);
  bool closing = terminal == Terminal::RPAREN || terminal == Terminal::RBRACKET ||
                 terminal == Terminal::BAR_RBRACKET || terminal == Terminal::RBRACE;
  // A non-declaration bracket's depth is checked on the following token and skipped when that
  // token closes it, so an empty pair never counts. For example, `[` then `]` is never checked,
  // while `[` then `1` checks brackets.size() minus declaration_brackets.
  if (auto open = std::exchange(unchecked_bracket, std::nullopt);
      open && !closing && !depth_ok(brackets.size() - declaration_brackets, *open))
    return false;
  switch (terminal) {
  case Terminal::LPAREN:
  case Terminal::LBRACKET:
  case Terminal::LBRACKET_BAR:
  case Terminal::HASH_LBRACKET:
  case Terminal::LBRACE: {
    // `fn name (` opens a parameter list. It sets body_pending, so the next `{` (the body, after
    // any return type) counts as a declaration, unless a SEMI comes first.
    bool parameters = terminal == Terminal::LPAREN && named(Terminal::FN);
    bool declaration = terminal == Terminal::HASH_LBRACKET || parameters ||
                       (terminal == Terminal::LPAREN && named(Terminal::STRUCT)) ||
                       (terminal == Terminal::LBRACE &&
                        (body_pending || named(Terminal::INTERFACE) || named(Terminal::FOR)));
    if (parameters) body_pending = true;
    if (terminal == Terminal::LBRACE) body_pending = false;
    brackets.push_back(declaration);
    declaration_brackets += declaration;
    // Only non-declaration brackets are held for the depth check on the next token.
    if (!declaration) unchecked_bracket = where;
    return true;
  }
  case Terminal::RPAREN:
  case Terminal::RBRACKET:
  case Terminal::BAR_RBRACKET:
  case Terminal::RBRACE:
    // A closer with no open bracket leaves the counts unchanged.
    if (!brackets.empty()) {
      declaration_brackets -= brackets.back();
      brackets.pop_back();
    }
    return true;
  case Terminal::SEMI: body_pending = false; return true;
  case Terminal::RETURN:
  case Terminal::COLON_EQ:
  case Terminal::BACKSLASH:
  case Terminal::IF:
  case Terminal::WHILE:
  case Terminal::LOOP:
  // Each of these tokens counts one more open expression against kMaxNesting; IN instead calls
  // close_expression.
  case Terminal::EQ: return depth_ok(++open_expressions, where);
  case Terminal::IN: close_expression(); return true;
  default: return true;
  }
}

bool GrammarContext::depth_ok(std::size_t depth, const Location& where) {
  // A depth of exactly kMaxNesting is accepted; kMaxNesting + 1 fails.
  if (depth <= kMaxNesting) return true;
  error = ParseError{"nesting too deep (the limit is " + std::to_string(kMaxNesting) + ")",
                     where.begin, where.end - where.begin};
  return false;
}

bool GrammarContext::height_ok(std::uint32_t height, const Location& where) {
  if (height <= kMaxTreeHeight) return true;
  error = ParseError{"expression too long (the limit is " + std::to_string(kMaxTreeHeight) +
                         " levels of statements, bindings, operands and nesting)",
                     where.begin, where.end - where.begin};
  return false;
}

bool GrammarContext::type_nesting_ok(Type type, const Location& where) {
  // A type's depth is one more than its deepest recorded child, so a leaf, which has no recorded
  // child, gets depth 1. The location of the deepest part is carried up for the error. Children
  // must be recorded before their parent.
  TypeDepth depth{0, where};
  for_each_child(type, [&](Type child) {
    auto found = type_depths.find(child);
    if (found != type_depths.end() && found->second.depth > depth.depth) depth = found->second;
  });
  ++depth.depth;
  type_depths[type] = depth;
  return depth_ok(depth.depth, depth.deepest);
}

std::size_t GrammarContext::line_of(std::size_t offset) {
  // The line starts are computed on the first call and kept for later ones.
  if (line_starts.empty()) line_starts = utils::line_starts(text);
  // This is the count of line starts at or before `offset`. For example, with starts {0, 10},
  // offset 9 gives 1 and offset 10 gives 2.
  return static_cast<std::size_t>(std::upper_bound(line_starts.begin(), line_starts.end(), offset) -
                                  line_starts.begin());
}

} // namespace grammar

std::expected<Ast, diag::Report> parse(const Input& input) {
  grammar::GrammarContext ctx(input.text);
  grammar::ProgramParser parser(ctx);
  // A nonzero result is a failure, and every failing path is expected to have set ctx.error.
  if (parser.parse() != 0) {
    if (!ctx.error) panic("parser stopped without an error");
    return std::unexpected(ctx.error->into_report());
  }
  // The program is moved out of ctx, which is destroyed on return.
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
