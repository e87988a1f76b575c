/*
 * Checks the JSON writer in three ways. Floats print as the shortest text that reads back exactly,
 * whole values get ".0", very large or small magnitudes switch to exponent form, and infinity or
 * NaN print as null. Pretty output matches nlohmann's dump(2) for the same ordered tree. A
 * JsonWriter fed piece by piece gives that same text, whether it collects a string or writes to an
 * ostream that is flushed.
 */
#include "utils/json.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

namespace orvel::utils {
namespace {

using nlohmann::ordered_json;

TEST(Json, FloatText) {
  struct Case {
    float value;
    const char* text;
  } cases[] = {
      {1.0f, "1.0"},
      {-2.0f, "-2.0"},
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {0.1f, "0.1"},
      {1.0011795f, "1.0011795"}, // nlohmann's writer prints 1.0011795000000001
      {1e10f, "10000000000.0"},
      {1e13f, "1e13"},
      {1.25e14f, "1.25e14"},
      {0.001234f, "0.001234"},
      {1.5e-7f, "1.5e-7"},
      {3.4028235e38f, "3.4028235e38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {std::numeric_limits<float>::infinity(), "null"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(to_json_text(json_float(c.value)), c.text) << c.text;
}

// Sampled over all bit patterns: the text reads back as the float and has
// as many significant digits as the shortest form.
TEST(Json, FloatTextIsShortestRoundTrip) {
  // A fixed seed makes the sample of bit patterns the same on every run.
  std::mt19937 random(7);
  for (int i = 0; i < 200000; ++i) {
    std::uint32_t bits = random();
    float value;
    std::memcpy(&value, &bits, sizeof value);
    // Infinities and NaNs print as null and cannot read back, so they are skipped.
    if (!std::isfinite(value)) continue;
    std::string text = to_json_text(json_float(value));
    EXPECT_EQ(std::strtof(text.c_str(), nullptr), value) << text;
    char shortest[64];
    // to_chars with a format but no precision gives the shortest scientific text that round-trips.
    // It serves as the reference digit count.
    auto end =
        std::to_chars(shortest, shortest + sizeof shortest, value, std::chars_format::scientific)
            .ptr;
    // Keeps only the mantissa digits and drops leading and trailing zeros, so fixed and exponent
    // forms compare alike. For example, "125000000000000.0" and "1.25e14" both give "125", and
    // "0.001234" gives "1234".
    auto significant = [](std::string_view s) {
      s = s.substr(0, s.find_first_of("eE"));
      std::string digits;
      for (char c : s)
        if (c >= '0' && c <= '9') digits += c;
      digits.erase(0, digits.find_first_not_of('0'));
      digits.erase(digits.find_last_not_of('0') + 1);
      return digits;
    };
    // ASSERT stops at the first mismatch rather than reporting one per remaining sample.
    ASSERT_EQ(significant(text), significant({shortest, end})) << text;
  }
}

TEST(Json, PrettyLayoutMatchesDump) {
  ordered_json value = ordered_json::parse(
      R"({"a": [1, -2, true, null, "q\"\n\u0001é"], "b": {}, "c": [], "d": {"e": {"f": [[]]}}})");
  // ordered_json keeps keys in parsed order, so dump(2) is the layout reference. The input covers
  // empty containers, nesting, an escaped quote, a newline, a control character and a non-ASCII
  // character.
  EXPECT_EQ(to_json_text(value), value.dump(2));
  EXPECT_EQ(to_json_text(ordered_json::array()), "[]");
  EXPECT_EQ(to_json_text(2.5), "2.5");
}

// Written piece by piece, to a text or to a sink, a value reads as nlohmann's
// dump(2) of the same tree.
TEST(Json, PiecesMatchTheTree) {
  ordered_json tree = ordered_json::parse(
      R"({"a": [], "b": {"c": [7, {"d": null}], "e": {}}, "f": [[true, "x"], -3]})");
  auto write = [](JsonWriter& out) {
    out.begin_object();
    out.key("a");
    out.begin_array();
    out.end();
    out.key("b");
    out.begin_object();
    out.key("c");
    out.begin_array();
    out.unsigned_(7);
    // value() writes a whole tree at the current nesting, mixed with the piece-by-piece calls
    // around it.
    out.value(ordered_json::parse(R"({"d": null})"));
    out.end();
    out.key("e");
    out.value(ordered_json::object());
    out.end();
    out.key("f");
    out.begin_array();
    out.begin_array();
    out.boolean(true);
    out.string("x");
    out.end();
    out.integer(-3);
    out.end();
    // Each end() closes the most recently opened array or object. This last one closes the outer
    // object.
    out.end();
  };
  JsonWriter text;
  write(text);
  EXPECT_EQ(text.text(), tree.dump(2));

  std::ostringstream sink;
  JsonWriter streamed(sink);
  write(streamed);
  // The sink is read only after flush, so all written text is in the stream before the comparison.
  streamed.flush();
  EXPECT_EQ(sink.str(), tree.dump(2));
}

} // namespace
} // namespace orvel::utils
