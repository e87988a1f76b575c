#include <gtest/gtest.h>

#include "ast/lexer.h"
#include "grammar.hpp"

namespace orvel::ast {
namespace {

// The tokens of `source`: the token classes as NAME(text), literal tokens as
// their text, an invalid token as invalid@offset.
std::string tokens(const std::string& source) {
  static constexpr const char* kNames[] = {"STRING", "INT", "FLOAT", "IDENT"};
  Lexer lexer(source);
  std::string out;
  for (;;) {
    Token token = lexer.next();
    if (token.terminal == Terminal::End) return out;
    if (!out.empty()) out += " ";
    if (token.terminal == Terminal::Invalid) return out + "invalid@" + std::to_string(token.start);
    auto text = std::string(lexer.text(token));
    auto index = static_cast<std::size_t>(token.terminal);
    out += index < 4 ? std::string(kNames[index]) + "(" + text + ")" : text;
  }
}

struct Case {
  std::string source;
  std::string tokens;
};

class LexerTest : public testing::TestWithParam<Case> {};

TEST_P(LexerTest, Tokenizes) {
  EXPECT_EQ(tokens(GetParam().source), GetParam().tokens);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LexerTest,
    testing::Values(
        // Nothing but white space and comments.
        Case{"", ""}, Case{" \t\r\n", ""}, Case{"// only a comment", ""},
        Case{"// a\r\n// b\n", ""},
        // Keywords win ties over IDENT; longer identifiers stay identifiers.
        Case{"if iffy _x self Self _ _1", "if IDENT(iffy) IDENT(_x) IDENT(self) Self _ IDENT(_1)"},
        Case{"interface in int", "interface in int"},
        // Multi-character literals win over their prefixes.
        Case{"-> := == != <= >= << >> && || ** [| |] #[",
             "-> := == != <= >= << >> && || ** [| |] #["},
        Case{"<<=", "<< ="}, Case{"|||", "|| |"}, Case{"***", "** *"},
        // A minus directly before a digit belongs to the number.
        Case{"x-1", "IDENT(x) INT(-1)"}, Case{"x -1", "IDENT(x) INT(-1)"},
        Case{"x - 1", "IDENT(x) - INT(1)"}, Case{"2*-3", "INT(2) * INT(-3)"},
        Case{"x<-1", "IDENT(x) < INT(-1)"}, Case{"a.-1", "IDENT(a) . INT(-1)"},
        Case{"007 -0", "INT(007) INT(-0)"},
        // A digit sequence followed by a point is a FLOAT.
        Case{"1. 1.5 -0.0", "FLOAT(1.) FLOAT(1.5) FLOAT(-0.0)"}, Case{"1.x", "FLOAT(1.) IDENT(x)"},
        Case{".5", ". INT(5)"}, Case{"t.0.1", "IDENT(t) . FLOAT(0.1)"},
        Case{"t.0 .1", "IDENT(t) . INT(0) . INT(1)"},
        // Comments: two slashes always start one; a lone CR ends it too.
        Case{"a//b", "IDENT(a)"}, Case{"a // b\rc", "IDENT(a) IDENT(c)"},
        Case{"a / b", "IDENT(a) / IDENT(b)"}, Case{"x // end", "IDENT(x)"},
        // Strings keep line breaks and backslashes; a backslash escapes nothing.
        Case{"\"a\nb\\\"", "STRING(\"a\nb\\\")"},
        Case{"\"\\\"x\"", "STRING(\"\\\") IDENT(x) invalid@4"}, Case{"\"\"", "STRING(\"\")"},
        // Unicode white space separates tokens.
        Case{"a\u00a0b\u3000c\u2028d\u0085e", "IDENT(a) IDENT(b) IDENT(c) IDENT(d) IDENT(e)"},
        Case{"\\", "\\"},
        // Characters that start no token, and an unterminated string.
        Case{"a $", "IDENT(a) invalid@2"}, Case{"?", "invalid@0"}, Case{"~", "invalid@0"},
        Case{"'", "invalid@0"}, Case{"!x", "invalid@0"}, Case{"# [", "invalid@0"},
        Case{"x \u00e9", "IDENT(x) invalid@2"}, Case{"a \"open", "IDENT(a) invalid@2"},
        Case{std::string("a\0b", 3), "IDENT(a) invalid@1"}, Case{"\xff", "invalid@0"}));

// Each literal token of the table is the grammar's token at its position, with
// the same text, and is what the lexer makes of that text.
TEST(TokenTable, GrammarAndLexerFollowIt) {
  using Parser = grammar::ProgramParser;
  for (std::size_t i = static_cast<std::size_t>(Terminal::IDENT) + 1; i < kNumTerminals; ++i) {
    auto terminal = static_cast<Terminal>(i);
    std::string text =
        Parser::symbol_name(Parser::symbol_kind_type(Parser::symbol_kind::S_STRING + i));
    std::string quoted = "\"";
    for (char c : text)
      quoted += c == '\\' ? std::string("\\\\") : std::string(1, c);
    EXPECT_EQ(kTerminalDisplay[i], quoted + "\"") << text;
    Lexer lexer(text);
    Token token = lexer.next();
    EXPECT_EQ(token.terminal, terminal) << text;
    EXPECT_EQ(token.end, text.size()) << text;
    EXPECT_EQ(lexer.next().terminal, Terminal::End) << text;
  }
}

} // namespace
} // namespace orvel::ast
