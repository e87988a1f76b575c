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
  log::set_filter("");
  ASSERT_TRUE(result.has_value());
  EXPECT_NE(err.find("AST:\nstruct P(int, float);\n"), std::string::npos) << err;
}

TEST_F(Pipeline, SilentByDefault) {
  log::set_filter("");
  testing::internal::CaptureStderr();
  EXPECT_TRUE(run(args("fn main() { () }")).has_value());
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
  EXPECT_FALSE(result.error().source.has_value());
  EXPECT_TRUE(result.error().labels.empty());
}

} // namespace
} // namespace orvel::driver
