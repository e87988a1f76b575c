/*
 * Tests the standard library's host functions directly, with no program or runtime involved. They
 * cover number formatting, the assert message, byte indexing of strings, reading strings out of a
 * memory span, file reading, process arguments, and the float math and byte output. Each test
 * compares a returned value or the exact text of a returned error.
 */
#include "stdlib/host.h"
#include "utils/read_file.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace orvel::stdlib::host {
namespace {

// Floats print with the fewest digits and never with an exponent. So 1e20 and the largest float
// spell out every digit, and 1e-45 prints 45 decimal places.
TEST(FloatToString, ShortestWithoutExponent) {
  const std::pair<float, const char*> cases[] = {
      {2.5f, "2.5"},
      {3.0f, "3"},
      {0.1f, "0.1"},
      {1.0f, "1"},
      {-0.0f, "-0"},
      {1e20f, "100000000000000000000"},
      {INFINITY, "inf"},
      {-INFINITY, "-inf"},
      {std::nanf(""), "NaN"},
      {-1.5e-7f, "-0.00000015"},
      {123456.5f, "123456.5"},
      {3.4028235e38f, "340282350000000000000000000000000000000"},
      {1e-45f, "0.000000000000000000000000000000000000000000001"},
  };
  for (auto [x, text] : cases)
    EXPECT_EQ(float_to_string(x), text);
}

TEST(IntToString, Signs) {
  EXPECT_EQ(int_to_string(-45), "-45");
  EXPECT_EQ(int_to_string(0), "0");
  EXPECT_EQ(int_to_string(INT32_MIN), "-2147483648");
}

TEST(Assert, MessageNamesTextAndLine) {
  EXPECT_TRUE(assert_(true, "1 < 2", 3).has_value());
  EXPECT_EQ(assert_(false, "2 < 1", 7).error(), "assertion `2 < 1` failed on line 7");
}

// Indices count bytes, and only a single-byte character comes back. Indices 1 and 2 of "h\xC3\xA9"
// both land in the two-byte é, and -1 and 5 fall outside "hello".
TEST(NthChar, SingleBytesOnly) {
  EXPECT_EQ(*nth_char("hello", 1), "e");
  EXPECT_EQ(*nth_char("hello", 4), "o");
  for (int i : {-1, 5})
    EXPECT_FALSE(nth_char("hello", i).has_value()) << i;
  EXPECT_FALSE(nth_char("h\xC3\xA9", 1).has_value());
  EXPECT_FALSE(nth_char("h\xC3\xA9", 2).has_value());
}

// Over the three bytes h, i, 0xFF: offset -1 and the range 2..4 fall outside the span. The range
// 1..3 is inside it, but its bytes i and 0xFF are not UTF-8.
TEST(AllocString, Preconditions) {
  const std::uint8_t bytes[] = {'h', 'i', 0xFF};
  std::span<const std::uint8_t> memory(bytes);
  EXPECT_EQ(*alloc_string(&memory, 0, 2), "hi");
  EXPECT_EQ(alloc_string(nullptr, 0, 2).error(), "alloc_string not called from wasm");
  EXPECT_EQ(alloc_string(&memory, -1, 1).error(), "failed to read memory");
  EXPECT_EQ(alloc_string(&memory, 2, 2).error(), "failed to read memory");
  EXPECT_EQ(alloc_string(&memory, 1, 2).error(), "string is not utf-8");
}

// The directory name carries the process id so separate runs use separate files. huge.txt is grown
// one byte past utils::kMaxFileBytes without writing any data.
TEST(ReadFile, PresentMissingNotUtf8AndNoInput) {
  auto dir =
      std::filesystem::temp_directory_path() / ("orvel_read_file_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "ok.txt") << "line\n";
  std::ofstream(dir / "bad.txt") << "\xFF";
  std::ofstream(dir / "huge.txt").close();
  std::filesystem::resize_file(dir / "huge.txt", utils::kMaxFileBytes + 1); // sparse
  EXPECT_EQ(*read_file((dir / "ok.txt").string()), "line\n");
  EXPECT_EQ(read_file((dir / "missing").string()).error(),
            "No such file or directory (os error 2)");
  EXPECT_EQ(read_file((dir / "bad.txt").string()).error(), "stream did not contain valid UTF-8");
  EXPECT_EQ(read_file(dir.string()).error(), "Is a directory (os error 21)");
  EXPECT_EQ(read_file("/dev/zero").error(), "Invalid argument (os error 22)");
  EXPECT_EQ(read_file((dir / "huge.txt").string()).error(), "File too large (os error 27)");
  std::filesystem::remove_all(dir);
}

// Only words after the first three count, so a two-word command line yields an empty list. A word
// that is not UTF-8 makes the whole call fail.
TEST(Args, WordsAfterTheFirstThree) {
  set_process_args({"orvel", "--disable-jit", "f.orv", "exec"});
  EXPECT_EQ(*args(), std::vector<std::string>{"exec"});
  set_process_args({"orvel", "f.orv"});
  EXPECT_TRUE(args()->empty());
  set_process_args({"orvel", "a", "b", "\xFF"});
  EXPECT_FALSE(args().has_value());
}

// sigmoid(0) is exactly one half, and log gives -inf at 0 and NaN below 0. putb's inner result is
// empty for 256 and -1.
TEST(Numeric, Functions) {
  EXPECT_EQ(sigmoid(0.0f), 0.5f);
  EXPECT_EQ(log(0.0f), -INFINITY);
  EXPECT_TRUE(std::isnan(log(-1.0f)));
  EXPECT_EQ(exp(0.0f), 1.0f);
  EXPECT_FALSE(putb(256)->has_value());
  EXPECT_FALSE(putb(-1)->has_value());
}

} // namespace
} // namespace orvel::stdlib::host
