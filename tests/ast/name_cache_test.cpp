#include "ast/name_cache.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvel::ast {
namespace {

// Names kept in the entries and names compared with their symbols' texts,
// across the table's growth; the texts looked up are temporaries.
TEST(NameCache, AgreesWithTheInternerForShortAndLongNames) {
  NameCache cache;
  std::vector<std::string> names;
  for (int i = 0; i < 3000; ++i) {
    names.push_back("n" + std::to_string(i));
    names.push_back("a_name_longer_than_the_inline_text_" + std::to_string(i));
  }
  for (int round = 0; round < 2; ++round) {
    for (const std::string& name : names) {
      std::string copy = name;
      EXPECT_EQ(cache.intern(copy), Symbol::new_(name)) << name;
    }
  }
  EXPECT_NE(cache.intern("abcdefghijklmnopqr"), cache.intern("abcdefghijklmnopqs"));
  EXPECT_NE(cache.intern("x"), cache.intern("xx"));
}

} // namespace
} // namespace orvel::ast
