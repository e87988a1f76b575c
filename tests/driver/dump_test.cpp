/*
 * Tests the IR dumps and debug logs of driver::run. Each Dumps test runs in a fresh temporary
 * directory named after the process id, holding examples/prog.orv. SetUp switches into it so dumps
 * land in the working directory, and TearDown switches back before removing it. The tests check
 * that dumps appear only when asked for and are named after the source stem. A taint failure must
 * leave only the unoptimised dump, and a dump that cannot be written must become a report.
 */
#include "driver/pipeline.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "files.h"
#include <unistd.h>

#include "utils/log.h"

namespace orvel::driver {
namespace {

namespace fs = std::filesystem;

// Runs in a fresh working directory holding examples/prog.orv.
class Dumps : public testing::Test {
protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orvel-dumps-" + std::to_string(::getpid()));
    // Clears anything a run with the same pid may have left.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "examples");
    old_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    // The old directory is restored first so the process does not stand in the directory being
    // removed.
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  Args args(const std::string& text, bool dump_ir = true) {
    std::ofstream("examples/prog.orv") << text;
    Args a;
    a.file = "examples/prog.orv";
    a.dump_ir = dump_ir;
    return a;
  }

  fs::path dir_, old_;
};

constexpr const char* PROGRAM = "fn main() { let x = 1 + 2 in println(int_to_string(x)) }";

TEST_F(Dumps, BothStagesInTheWorkingDirectory) {
  ASSERT_TRUE(run(args(PROGRAM, false)));
  // Without dump_ir, the directory holds nothing but examples.
  EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1); // examples/

  // A stale opt dump is planted to show that the run overwrites it.
  std::ofstream("prog.bc-opt.json") << "stale";
  ASSERT_TRUE(run(args(PROGRAM)));
  std::string unopt = test_support::read_file("prog.bc-unopt.json");
  EXPECT_EQ(unopt.substr(0, 4), "[\n  ");
  EXPECT_EQ(unopt.back(), ']');
  EXPECT_EQ(test_support::read_file("prog.bc-opt.json"), unopt); // level 0 changes nothing
  EXPECT_FALSE(fs::exists("examples/prog.bc-unopt.json"));
}

TEST_F(Dumps, FailedTaintCheckLeavesOnlyTheFirstDump) {
  auto result = run(args("#[secure]\nfn secret() -> int { 42 }\n"
                         "fn main() { println(int_to_string(secret())) }"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "insecure flow detected");
  EXPECT_TRUE(fs::exists("prog.bc-unopt.json"));
  EXPECT_FALSE(fs::exists("prog.bc-opt.json"));
}

TEST_F(Dumps, UnwritableDumpIsAReportWithTheSource) {
  // A directory where the unoptimised dump goes makes the write fail. The report carries the OS
  // error text and no labels, and names the source by its file name alone.
  fs::create_directory("prog.bc-unopt.json");
  auto result = run(args(PROGRAM));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "Os { code: 21, kind: IsADirectory, message: \"Is a directory\" }");
  EXPECT_TRUE(result.error().labels.empty());
  ASSERT_TRUE(result.error().source);
  EXPECT_EQ(result.error().source->name, "prog.orv");
}

TEST_F(Dumps, LogsEachRepresentationInOrder) {
  log::set_filter("orvel=debug");
  testing::internal::CaptureStderr();
  auto result = run(args(PROGRAM, false));
  std::string err = testing::internal::GetCapturedStderr();
  log::set_filter("");
  ASSERT_TRUE(result);
  // Each header is searched from where the previous one was found, so the four must appear in this
  // order.
  std::size_t at = 0;
  for (const char* header :
       {"AST:\n", "TIR:\n", "Initial BC:\nfn main(", "Optimized BC:\nfn main("}) {
    std::size_t next = err.find(header, at);
    ASSERT_NE(next, std::string::npos) << header << " in " << err;
    at = next;
  }
}

} // namespace
} // namespace orvel::driver
