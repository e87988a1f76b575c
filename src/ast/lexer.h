// The token table of Orvel and the lexer that tokenizes source text by it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvel::ast {

// The grammar's terminals in terminal order, with the display string that the
// lists of expected tokens use: the four token classes, then the literal
// tokens in ascending byte order of their texts. grammar.y declares them in
// this order (parse.cpp checks it) and lexer.re has a rule for each literal
// (the lexer's tests check both against this table).
#define ORVEL_TERMINALS(X)                                                                         \
  X(STRING, R"~(r#"\"[^\"]*\""#)~")                                                                \
  X(INT, R"~(r#"-?[0-9]+"#)~")                                                                     \
  X(FLOAT, R"~(r#"-?[0-9]+\\.[0-9]*"#)~")                                                          \
  X(IDENT, R"~(r#"[a-zA-Z_][a-zA-Z0-9_]*"#)~")                                                     \
  X(BANG_EQ, R"~("!=")~")                                                                          \
  X(HASH_LBRACKET, R"~("#[")~")                                                                    \
  X(PERCENT, R"~("%")~")                                                                           \
  X(AMP, R"~("&")~")                                                                               \
  X(AMP_AMP, R"~("&&")~")                                                                          \
  X(LPAREN, R"~("(")~")                                                                            \
  X(RPAREN, R"~(")")~")                                                                            \
  X(STAR, R"~("*")~")                                                                              \
  X(STAR_STAR, R"~("**")~")                                                                        \
  X(PLUS, R"~("+")~")                                                                              \
  X(COMMA, R"~(",")~")                                                                             \
  X(MINUS, R"~("-")~")                                                                             \
  X(ARROW, R"~("->")~")                                                                            \
  X(DOT, R"~(".")~")                                                                               \
  X(SLASH, R"~("/")~")                                                                             \
  X(COLON, R"~(":")~")                                                                             \
  X(COLON_EQ, R"~(":=")~")                                                                         \
  X(SEMI, R"~(";")~")                                                                              \
  X(LT, R"~("<")~")                                                                                \
  X(LT_LT, R"~("<<")~")                                                                            \
  X(LT_EQ, R"~("<=")~")                                                                            \
  X(EQ, R"~("=")~")                                                                                \
  X(EQ_EQ, R"~("==")~")                                                                            \
  X(GT, R"~(">")~")                                                                                \
  X(GT_EQ, R"~(">=")~")                                                                            \
  X(GT_GT, R"~(">>")~")                                                                            \
  X(AT, R"~("@")~")                                                                                \
  X(SELF, R"~("Self")~")                                                                           \
  X(LBRACKET, R"~("[")~")                                                                          \
  X(LBRACKET_BAR, R"~("[|")~")                                                                     \
  X(BACKSLASH, R"~("\\")~")                                                                        \
  X(RBRACKET, R"~("]")~")                                                                          \
  X(CARET, R"~("^")~")                                                                             \
  X(UNDERSCORE, R"~("_")~")                                                                        \
  X(AS, R"~("as")~")                                                                               \
  X(BOOL, R"~("bool")~")                                                                           \
  X(BREAK, R"~("break")~")                                                                         \
  X(ELSE, R"~("else")~")                                                                           \
  X(FALSE, R"~("false")~")                                                                         \
  X(FLOAT_KW, R"~("float")~")                                                                      \
  X(FN, R"~("fn")~")                                                                               \
  X(FOR, R"~("for")~")                                                                             \
  X(IF, R"~("if")~")                                                                               \
  X(IMPL, R"~("impl")~")                                                                           \
  X(IN, R"~("in")~")                                                                               \
  X(INT_KW, R"~("int")~")                                                                          \
  X(INTERFACE, R"~("interface")~")                                                                 \
  X(LET, R"~("let")~")                                                                             \
  X(LOOP, R"~("loop")~")                                                                           \
  X(NEW, R"~("new")~")                                                                             \
  X(RETURN, R"~("return")~")                                                                       \
  X(STRING_KW, R"~("string")~")                                                                    \
  X(STRUCT, R"~("struct")~")                                                                       \
  X(TRUE, R"~("true")~")                                                                           \
  X(WHILE, R"~("while")~")                                                                         \
  X(LBRACE, R"~("{")~")                                                                            \
  X(BAR, R"~("|")~")                                                                               \
  X(BAR_RBRACKET, R"~("|]")~")                                                                     \
  X(BAR_BAR, R"~("||")~")                                                                          \
  X(RBRACE, R"~("}")~")

// A terminal, or one of the two outcomes that are not tokens.
enum class Terminal : std::uint8_t {
#define X(name, display) name,
  ORVEL_TERMINALS(X)
#undef X
      End, // no text remains
  Invalid, // no token matches at `start`
};

inline constexpr std::size_t kNumTerminals = static_cast<std::size_t>(Terminal::End);

inline constexpr std::array<std::string_view, kNumTerminals> kTerminalDisplay = {
#define X(name, display) display,
    ORVEL_TERMINALS(X)
#undef X
};

// A token's terminal and its byte range [start, end) in the source text.
struct Token {
  Terminal terminal;
  std::size_t start;
  std::size_t end;
};

// Pulls tokens from a source text, skipping white space and comments. The
// longest match wins; at equal length a literal token wins over IDENT.
class Lexer {
public:
  // `text` must be followed by a NUL byte in memory (as std::string's is); the
  // text itself may contain NUL bytes.
  explicit Lexer(std::string_view text);

  // The next token; End once no text remains; Invalid where no token matches.
  Token next();

  std::string_view text(const Token& token) const {
    return text_.substr(token.start, token.end - token.start);
  }

private:
  std::string_view text_;
  const unsigned char* cursor_;
  const unsigned char* limit_;
};

} // namespace orvel::ast
