// Syntax errors with the list of expected tokens. For every terminal the
// parser's tables are run on a copy of the state stack: the terminal is
// expected when they shift it after the reductions they make for it.
#include <string>
#include <vector>

#include "grammar.hpp"
#include "utils/panic.h"

namespace orvel::ast::grammar {

void ProgramParser::report_syntax_error(const context& yyctx) const {
  std::vector<state_type> stack;
  stack.reserve(yystack_.size());
  for (const auto& entry : yystack_)
    stack.push_back(entry.state);

  // The states of `stack` below `base` and those pushed on top of them since
  // stand for the simulated stack, so `stack` itself is never copied.
  auto shifts = [&](int kind) {
    std::size_t base = stack.size();
    std::vector<state_type> pushed;
    auto top = [&] { return pushed.empty() ? stack[base - 1] : pushed.back(); };
    for (;;) {
      int state = top();
      int rule = yydefact_[state];
      int index = yypact_[state] + kind;
      if (!yy_pact_value_is_default_(yypact_[state]) && 0 <= index && index <= yylast_ &&
          yycheck_[index] == kind) {
        int action = yytable_[index];
        if (action > 0) return true;
        if (yy_table_value_is_error_(action)) return false;
        rule = -action;
      }
      if (rule == 0) return false;
      std::size_t length = yyr2_[rule];
      std::size_t from_pushed = std::min(length, pushed.size());
      pushed.resize(pushed.size() - from_pushed);
      base -= length - from_pushed;
      pushed.push_back(yy_lr_goto_state_(top(), yyr1_[rule]));
    }
  };

  std::string expected;
  for (std::size_t terminal = 0; terminal < kNumTerminals; ++terminal) {
    if (!shifts(symbol_kind::S_STRING + static_cast<int>(terminal))) continue;
    if (!expected.empty()) expected += " or ";
    expected += kTerminalDisplay[terminal];
  }

  const Location& where = yyctx.location();
  if (yyctx.token() == symbol_kind::S_YYEOF) {
    ctx.error = ParseError{"unrecognized EOF, expected: " + expected, where.begin, 0};
  } else {
    ctx.error = ParseError{"unrecognized token, expected: " + expected, where.begin,
                           where.end - where.begin};
  }
}

// Only reached through a syntax_error exception, which no action throws.
void ProgramParser::error(const location_type&, const std::string& message) {
  panic(message);
}

} // namespace orvel::ast::grammar
