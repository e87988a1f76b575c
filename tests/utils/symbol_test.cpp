/*
 * Tests interned symbols. Equal text gives the same symbol and the same stored bytes, whether it
 * comes from a string, a string_view or a literal, and also when eight threads intern at once.
 * Symbols order bytewise, with a prefix before its longer forms. They print three ways: as raw
 * text, as a quoted debug form, and as a JSON string.
 */
#include "utils/symbol.h"

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orvel {
namespace {

TEST(Symbol, InterningIsIdentity) {
  std::string owned = "main";
  EXPECT_EQ(Symbol::new_(owned), Symbol::main());
  EXPECT_EQ(Symbol::new_(std::string("x")), Symbol::new_(std::string_view("x")));
  EXPECT_NE(Symbol::new_("x"), Symbol::new_("y"));
  // Equal data() pointers show that both lookups return one stored copy of the text.
  EXPECT_EQ(Symbol::new_("x").text().data(), Symbol::new_("x").text().data());
  EXPECT_EQ(Symbol::new_("").text(), "");
}

TEST(Symbol, ConcurrentInterningAgrees) {
  std::vector<std::thread> threads;
  std::vector<Symbol> seen(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&seen, i] { seen[i] = Symbol::new_("shared-across-threads"); });
  for (auto& t : threads)
    t.join();
  for (Symbol s : seen)
    EXPECT_EQ(s, seen[0]);
}

TEST(Symbol, OrderIsBytewiseWithPrefixFirst) {
  EXPECT_LT(Symbol::new_("Zebra"), Symbol::new_("apple"));
  EXPECT_LT(Symbol::new_("ab"), Symbol::new_("abc"));
  // Bytes compare as unsigned, so 0xc3 sorts after 'z' (0x7a).
  EXPECT_LT(Symbol::new_("z"), Symbol::new_("\xc3\xa9")); // bytes above 0x7f sort last
}

TEST(Symbol, TextDebugAndJsonForms) {
  struct Case {
    std::string text, debug, json;
  } cases[] = {
      {"main", R"(Symbol("main"))", R"("main")"},
      {"a\"b", R"(Symbol("a\"b"))", R"("a\"b")"},
      {"a\\b\n\t\x01", R"(Symbol("a\\b\n\t\u{1}"))", R"("a\\b\n\t\u0001")"},
      {"", R"(Symbol(""))", R"("")"},
  };
  for (const Case& c : cases) {
    Symbol s = Symbol::new_(c.text);
    std::ostringstream text;
    text << s;
    EXPECT_EQ(text.str(), c.text);
    EXPECT_EQ(s.debug(), c.debug);
    EXPECT_EQ(nlohmann::ordered_json(s).dump(), c.json);
  }
}

} // namespace
} // namespace orvel
