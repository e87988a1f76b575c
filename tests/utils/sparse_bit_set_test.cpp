/*
 * Tests SparseBitSet against the dense BitSet. Unions insert words before, between and after
 * existing ones, and report whether anything was added. Removal drops emptied words, so sets with
 * equal contents compare equal. Intersection and subset tests are checked too, as is the round
 * trip through plain 64-bit word vectors.
 */
#include "utils/bit_set.h"
#include "utils/sparse_bit_set.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvel::utils {
namespace {

using Members = std::vector<std::uint32_t>;

// Builds a set over the domain 0..999 from the listed members.
SparseBitSet of(const Members& items) {
  SparseBitSet set(1000);
  for (auto i : items)
    set.insert(i);
  return set;
}

Members members(const SparseBitSet& set) {
  return {set.begin(), set.end()};
}

// Each union is checked against the dense set's.
TEST(SparseBitSet, UnionsMergeWordsBeforeBetweenAndAfter) {
  // Each word holds 64 members. For example, {300} lives in word 4, and uniting it with {1, 2, 64}
  // adds words 0 and 1 ahead of it.
  const Members sides[][2] = {
      {{}, {}},
      {{}, {5, 700}},
      {{5, 700}, {}},
      {{300}, {1, 2, 64}},        // words before
      {{1, 300}, {128, 900}},     // between and after
      {{1, 300}, {2, 301, 999}},  // into existing words
      {{64, 128, 192}, {0, 256}}, // around every word
      {{10, 20}, {10, 20}},       // nothing new
  };
  for (const auto& [left, right] : sides) {
    SparseBitSet a = of(left);
    BitSet dense(1000);
    for (auto i : left)
      dense.insert(i);
    BitSet other(1000);
    for (auto i : right)
      other.insert(i);
    // The dense union's result and members are the reference for both the return value and the
    // contents.
    bool grew = dense.union_with(other);
    EXPECT_EQ(a.union_with(of(right)), grew);
    EXPECT_EQ(members(a), Members(dense.begin(), dense.end()));
    EXPECT_EQ(a.count(), dense.count());
  }
}

TEST(SparseBitSet, RemovalDropsEmptyWordsSoEqualSetsCompareEqual) {
  SparseBitSet a = of({3, 70, 600});
  EXPECT_TRUE(a.remove(70));
  EXPECT_FALSE(a.remove(70));
  EXPECT_FALSE(a.contains(70));
  EXPECT_EQ(a, of({3, 600}));
  EXPECT_TRUE(a.remove(3));
  EXPECT_TRUE(a.remove(600));
  EXPECT_TRUE(a.empty());
}

TEST(SparseBitSet, IntersectionSubsetAndDenseWords) {
  SparseBitSet a = of({1, 200, 640});
  EXPECT_TRUE(a.intersects(of({640})));
  EXPECT_FALSE(a.intersects(of({2, 201, 641})));
  EXPECT_TRUE(of({200}).is_subset_of(a));
  EXPECT_FALSE(of({200, 201}).is_subset_of(a));

  // 1000 members need (1000 + 63) / 64 = 16 words.
  std::vector<std::uint64_t> words((1000 + 63) / 64);
  a.add_to(words);
  // add_to ORs members into the words, so bit 2 joins bit 1 in word 0 rather than replacing it.
  of({2}).add_to(words);
  EXPECT_EQ(SparseBitSet::from_words(1000, words), of({1, 2, 200, 640}));
}

} // namespace
} // namespace orvel::utils
