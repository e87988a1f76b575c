/*
 * Tests driver::run end to end on a temporary source file per test, named with the process id and
 * the test name and removed in TearDown. The tests cover the debug log of each stage, silence when
 * logging is off, and the report and dumps for an insecure flow. They also cover when an error
 * carries the source: with a parse error, but not when the file cannot be read.
 */
#include "driver/pipeline.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "utils/log.h"

namespace orvel::driver {
namespace {

// A source file of its own per test, removed afterwards.
class Pipeline : public testing::Test {
protected:
  // Initialised for each test object, so the running test's name is available and tests never
  // share a file.
  std::filesystem::path path_ =
      std::filesystem::temp_directory_path() /
      ("orvel-pipeline-" + std::to_string(::getpid()) + "-" +
       testing::UnitTest::GetInstance()->current_test_info()->name() + ".orv");
  void TearDown() override { std::filesystem::remove(path_); }
  Args args(const std::string& text) {
    std::ofstream(path_) << text;
    Args a;
    a.file = path_;
    return a;
  }
};

TEST_F(Pipeline, LogsTheSyntaxTreeAtDebug) {
  log::set_filter("orvel=debug");
  testing::internal::CaptureStderr();
  auto result = run(args("struct P(int, float);"));
  std::string err = testing::internal::GetCapturedStderr();
  // The filter is reset before the assertions, so a failing ASSERT does not leave debug logging on
  // for later tests.
  log::set_filter("");
  ASSERT_TRUE(result.has_value());
  EXPECT_NE(err.find("AST:\nstruct P(int, float);\n"), std::string::npos) << err;
}

TEST_F(Pipeline, LogsEveryStageInOrder) {
  log::set_filter("orvel=debug");
  testing::internal::CaptureStderr();
  Args a = args("fn main() -> int { let x = 1 in x + 1 }");
  // At O1 the optimiser is expected to fold x + 1 with x bound to 1, shown as return 2 after the
  // Optimized BC header.
  a.opt_level = OptLevel::O1;
  auto result = run(a);
  std::string err = testing::internal::GetCapturedStderr();
  log::set_filter("");
  ASSERT_TRUE(result.has_value());
  std::size_t at = 0;
  for (const char* header : {"AST:\n", "TIR:\n", "Initial BC:\n", "Optimized BC:\n"}) {
    std::size_t next = err.find(header, at);
    ASSERT_NE(next, std::string::npos) << header << " in\n" << err;
    at = next;
  }
  EXPECT_NE(err.find("return 2", at), std::string::npos) << err;
}

TEST_F(Pipeline, InsecureFlowLeavesOnlyTheUnoptimisedDump) {
  Args a = args("#[secure] fn s() -> string { \"x\" }\nfn main() -> () { println(s()) }");
  a.dump_ir = true;
  auto result = run(a);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "insecure flow detected");
  ASSERT_EQ(result.error().labels.size(), 1u);
  EXPECT_EQ(result.error().labels[0].text, "flowing to here");
  std::string stem = path_.stem().string();
  // The dump goes into the working directory under the source stem, not beside the source. remove
  // returns true only if the file existed, and it also cleans it up.
  EXPECT_TRUE(std::filesystem::remove(stem + ".bc-unopt.json"));
  EXPECT_FALSE(std::filesystem::exists(stem + ".bc-opt.json"));
}

TEST_F(Pipeline, SilentByDefault) {
  log::set_filter("");
  testing::internal::CaptureStderr();
  EXPECT_TRUE(run(args("fn main() -> int { 1 }")).has_value());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(Pipeline, ParseErrorCarriesTheNamedSource) {
  auto result = run(args("fn main() { $ }"));
  ASSERT_FALSE(result.has_value());
  ASSERT_TRUE(result.error().source.has_value());
  EXPECT_EQ(result.error().source->name, path_.filename().string());
  EXPECT_EQ(result.error().source->text, "fn main() { $ }");
  EXPECT_EQ(result.error().message, "parse error");
}

TEST_F(Pipeline, UnreadableFileHasNoSource) {
  Args a;
  a.file = path_; // never written
  auto result = run(a);
  ASSERT_FALSE(result.has_value());
  // A file that cannot be read yields a report without source text or labels.
  EXPECT_FALSE(result.error().source.has_value());
  EXPECT_TRUE(result.error().labels.empty());
}

} // namespace
} // namespace orvel::driver
