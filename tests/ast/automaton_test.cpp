#include <gtest/gtest.h>

#include <fstream>

namespace {

// The LR(0) automaton of the expanded grammar has 251 states; Bison adds one,
// the state after shifting the end of input. Any change to the grammar's
// shape changes this number and the lists of expected tokens with it.
TEST(AutomatonTest, HasTheStatesOfTheExpandedGrammar) {
  std::ifstream report(ORVEL_GRAMMAR_REPORT);
  ASSERT_TRUE(report) << ORVEL_GRAMMAR_REPORT;
  auto is_state = [](std::string_view line) {
    return line.starts_with("State ") && line.size() > 6 &&
           line.find_first_not_of("0123456789", 6) == std::string_view::npos;
  };
  std::size_t states = 0;
  std::string conflicts;
  for (std::string line; std::getline(report, line);) {
    if (is_state(line)) ++states;
    if (line.find("conflict") != std::string::npos) conflicts += line + "\n";
  }
  EXPECT_EQ(states, 251u + 1u);
  EXPECT_EQ(conflicts, "");
}

} // namespace
