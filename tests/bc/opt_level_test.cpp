/*
 * Checks that only the exact texts "0" and "1" parse as optimization levels, that every other text
 * gets one fixed error, and that each level prints back as its text.
 */
#include "bc/opt_level.h"

#include <gtest/gtest.h>

namespace orvel::bc {
namespace {

TEST(OptLevel, ParsesExactlyZeroOrOne) {
  EXPECT_EQ(parse_opt_level("0"), OptLevel::O0);
  EXPECT_EQ(parse_opt_level("1"), OptLevel::O1);
  for (const char* text : {"01", " 1", "1 ", "2", ""}) {
    auto level = parse_opt_level(text);
    ASSERT_FALSE(level) << text;
    EXPECT_EQ(level.error(), "Matching variant not found");
  }
  EXPECT_EQ(opt_level_text(OptLevel::O0), "0");
  EXPECT_EQ(opt_level_text(OptLevel::O1), "1");
}

} // namespace
} // namespace orvel::bc
