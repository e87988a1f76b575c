/*
 * Checks reading source files into an Input, turning an Input into a NamedSource, and turning a
 * ParseError into a report. SourceTest writes files into a fresh temporary directory for each
 * test. read must return the file's bytes unchanged, CRLF and NUL included. Each failure must
 * carry the system's error text, with no labels and no source.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "ast/parse.h"
#include "utils/read_file.h"

namespace orvel::ast {
namespace {

// A fresh directory per test, removed afterwards.
class SourceTest : public testing::Test {
protected:
  // The directory name joins the test name and the process id, so runs of the same test in
  // separate processes use different directories.
  void SetUp() override {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::path(testing::TempDir()) /
           ("orvel_source_" + std::string(info->name()) + "_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  // Removes the directory and everything written into it after each test.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path write(const std::string& name, const std::string& contents) {
    auto path = dir_ / name;
    // Binary mode writes line endings as given. The temporary stream is closed at the end of this
    // statement, so the file is complete before the path is returned.
    std::ofstream(path, std::ios::binary) << contents;
    return path;
  }

  std::filesystem::path dir_;
};

TEST_F(SourceTest, ReadsTheWholeFile) {
  // The explicit length keeps the bytes after the embedded NUL, which a plain C-string constructor
  // would cut off.
  std::string text("fn main() {\r\n  1\r\n}\n\0tail", 23);
  auto path = write("main.orv", text);
  auto input = read(path);
  ASSERT_TRUE(input);
  EXPECT_EQ(input->text, text);
  EXPECT_EQ(input->path, path);
  // The name keeps only the final path component, while the text is unchanged.
  auto source = std::move(*input).into_named_source();
  EXPECT_EQ(source.name, "main.orv");
  EXPECT_EQ(source.text, text);
}

TEST_F(SourceTest, FailuresCarryTheSystemMessage) {
  struct Case {
    std::filesystem::path path;
    std::string message;
  };
  auto huge = write("huge.orv", "");
  // A sparse file one byte over kMaxFileBytes tests the size limit without writing that much data.
  std::filesystem::resize_file(huge, utils::kMaxFileBytes + 1); // sparse
  for (const Case& c :
       {Case{dir_ / "missing.orv", "No such file or directory"}, Case{dir_, "Is a directory"},
        Case{"/dev/zero", "Invalid argument"}, Case{huge, "File too large"},
        Case{write("bad.orv", "fn \xc3\x28() {}"), "stream did not contain valid UTF-8"},
        Case{write("surrogate.orv", "\xed\xa0\x80"), "stream did not contain valid UTF-8"}}) {
    // Each case must fail with exactly the given message and carry neither labels nor source text.
    auto input = read(c.path);
    ASSERT_FALSE(input) << c.path;
    EXPECT_EQ(input.error().message, c.message);
    EXPECT_TRUE(input.error().labels.empty());
    EXPECT_FALSE(input.error().source);
  }
}

// Only the final path component survives, and the byte that is not valid UTF-8 is replaced in it,
// while the text stays as it was.
TEST(NamedSourceTest, ReplacesInvalidBytesInTheName) {
  Input input{"text", "some/dir/na\xffme.orv"};
  auto source = std::move(input).into_named_source();
  EXPECT_EQ(source.name, "na\xef\xbf\xbdme.orv");
  EXPECT_EQ(source.text, "text");
}

TEST(ParseErrorReportTest, HasOneLabelThatIsNotPrimary) {
  // The report's message is the generic "parse error". The error text, offset 3 and length 0 move
  // into its single non-primary label.
  auto report = ParseError{"invalid token", 3, 0}.into_report();
  EXPECT_EQ(report.message, "parse error");
  ASSERT_EQ(report.labels.size(), 1u);
  EXPECT_EQ(report.labels[0].text, "invalid token");
  EXPECT_EQ(report.labels[0].offset, 3u);
  EXPECT_EQ(report.labels[0].length, 0u);
  EXPECT_FALSE(report.labels[0].primary);
  EXPECT_FALSE(report.source);
}

} // namespace
} // namespace orvel::ast
