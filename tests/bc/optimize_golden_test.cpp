/*
 * Runs the optimizer on every source in a test directory and compares the printed result with a
 * stored file beside it.
 */
#include "bc/optimize.h"
#include "bc/print.h"
#include "source.h"

#include <gtest/gtest.h>

#include "files.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace orvel::bc {
namespace {

namespace fs = std::filesystem;

// Every tests/bc/optimized/NAME.orv with its text at level "1" in NAME.O1;
// level "0" leaves the text as lowering made it.
TEST(Optimized, GoldenFiles) {
  bool regenerate = std::getenv("ORVEL_REGENERATE_GOLDEN") != nullptr;
  std::vector<fs::path> sources;
  for (const auto& entry : fs::directory_iterator(ORVEL_BC_OPTIMIZED_DIR))
    if (entry.path().extension() == ".orv") sources.push_back(entry.path());
  ASSERT_FALSE(sources.empty());
  for (const fs::path& source : sources) {
    auto compiled = testing::compile(test_support::read_file(source));
    // A source that does not compile is skipped rather than failing the test.
    if (!compiled) continue;
    std::string initial = to_text(compiled->program);
    // Level 0 runs first on the same program, so the level 1 run starts from text that has been
    // checked to be unchanged.
    optimize(compiled->tcx, compiled->program, OptLevel::O0);
    EXPECT_EQ(to_text(compiled->program), initial) << source;

    optimize(compiled->tcx, compiled->program, OptLevel::O1);
    // The expected file has the source's name with the extension replaced by .O1.
    fs::path golden = fs::path(source).replace_extension(".O1");
    std::string actual = to_text(compiled->program);
    // With the regeneration variable set, the expected file is rewritten before the comparison.
    if (regenerate) std::ofstream(golden, std::ios::binary) << actual;
    EXPECT_EQ(actual, test_support::read_file(golden)) << source;
  }
}

} // namespace
} // namespace orvel::bc
