/*
 * Tests Args::parse through a helper that prepends the program name and swallows whatever the
 * parser prints. Values checks accepted command lines for file, level, flags and mode.
 * HelpAndUsageErrors checks that help fails with 0 and malformed lines with 2.
 * DoubleDashEndsTheOptions checks that the word after -- is the file.
 */
#include "driver/args.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvel::driver {
namespace {

std::expected<Args, int> parse(std::vector<const char*> words) {
  words.insert(words.begin(), "orvel");
  // Both streams are captured and discarded to keep help and usage text out of the test log. The
  // parse result, error included, is returned unchanged.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  auto args = Args::parse(static_cast<int>(words.size()), words.data());
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  return args;
}

TEST(Args, Values) {
  struct Case {
    std::vector<const char*> words;
    bc::OptLevel level;
    bool disable_jit, dump_ir;
    Mode mode;
  } cases[] = {
      {{"f.orv"}, bc::OptLevel::O0, false, false, Mode::Exec},
      {{"-O1", "f.orv"}, bc::OptLevel::O1, false, false, Mode::Exec},
      {{"f.orv", "--opt-level", "1"}, bc::OptLevel::O1, false, false, Mode::Exec},
      {{"--opt-level=0", "f.orv", "exec"}, bc::OptLevel::O0, false, false, Mode::Exec},
      {{"--disable-jit", "--dump-ir", "f.orv", "fuzz"}, bc::OptLevel::O0, true, true, Mode::Fuzz},
      {{"-O1", "--", "f.orv"}, bc::OptLevel::O1, false, false, Mode::Exec},
  };
  // Every case names the file f.orv, in any position, and lists the values parse must set.
  for (const Case& c : cases) {
    auto args = parse(c.words);
    // The word count in the message tells which case failed.
    ASSERT_TRUE(args.has_value()) << c.words.size();
    EXPECT_EQ(args->file, "f.orv");
    EXPECT_EQ(args->opt_level, c.level);
    EXPECT_EQ(args->disable_jit, c.disable_jit);
    EXPECT_EQ(args->dump_ir, c.dump_ir);
    EXPECT_EQ(args->mode, c.mode);
  }
}

TEST(Args, HelpAndUsageErrors) {
  struct Case {
    std::vector<const char*> words;
    int status;
  } cases[] = {
      {{}, 2},
      {{"exec"}, 2},
      {{"-h"}, 0},
      {{"help"}, 0},
      {{"help", "fuzz"}, 0},
      {{"f.orv", "--help"}, 0},
      {{"-O2", "f.orv"}, 2},
      {{"-O", "01", "f.orv"}, 2},
      {{"-O", " 1", "f.orv"}, 2},
      {{"-O", "", "f.orv"}, 2},
      {{"f.orv", "exec", "--disable-jit"}, 2},
      {{"f.orv", "exec", "fuzz"}, 2},
      {{"f.orv", "g.orv"}, 2},
      {{"--dump-ir=1", "f.orv"}, 2},
      {{"--dump-ir=true", "f.orv"}, 2},
      {{"f.orv", "--disable-jit=true"}, 2},
      {{"--disable-jit=", "f.orv"}, 2},
      {{"-O=1", "f.orv"}, 2},
      {{"--opt-level=", "1", "f.orv"}, 2},
      {{"f.orv", "--", "g.orv"}, 2},
  };
  for (const Case& c : cases) {
    auto args = parse(c.words);
    ASSERT_FALSE(args.has_value()) << c.words.size();
    // Only the first word is printed with a wrong status.
    EXPECT_EQ(args.error(), c.status) << (c.words.empty() ? "" : c.words[0]);
  }
}

// After "--" every word is FILE, however it looks.
TEST(Args, DoubleDashEndsTheOptions) {
  for (const char* file : {"-O1", "--dump-ir", "--", "exec"}) {
    auto args = parse({"--", file});
    ASSERT_TRUE(args.has_value()) << file;
    EXPECT_EQ(args->file, file);
    EXPECT_EQ(args->opt_level, bc::OptLevel::O0);
    EXPECT_FALSE(args->dump_ir);
    EXPECT_EQ(args->mode, Mode::Exec);
  }
}

} // namespace
} // namespace orvel::driver
