#include "utils/shared_bit_set.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace orvel::utils {
namespace {

using Members = std::vector<std::uint32_t>;

// A domain of several trie levels.
constexpr std::uint32_t size = 70000;

Members members(const SharedBitSet& set) {
  Members out;
  for (std::uint32_t i = 0; i < size; ++i)
    if (set.contains(i)) out.push_back(i);
  return out;
}

SparseBitSet sparse(const Members& items) {
  SparseBitSet set(size);
  for (auto i : items)
    set.insert(i);
  return set;
}

// Copies share nodes until one writes: writes and unions on a copy leave the
// set it was copied from as it was, and the other way round.
TEST(SharedBitSet, CopiesWriteIndependently) {
  SharedBitSet a(size);
  a.insert(3);
  a.insert(69999);
  SharedBitSet b = a;
  EXPECT_TRUE(b.insert(4000));
  EXPECT_TRUE(b.remove(3));
  SharedBitSet c = b;
  EXPECT_TRUE(c.union_with(a));
  EXPECT_TRUE(a.insert(256));
  EXPECT_EQ(members(a), (Members{3, 256, 69999}));
  EXPECT_EQ(members(b), (Members{4000, 69999}));
  EXPECT_EQ(members(c), (Members{3, 4000, 69999}));
  EXPECT_FALSE(c.insert(4000));
  EXPECT_FALSE(c.remove(5));
}

// Each union is checked against that of ordered sets, between sets that
// share nothing, a set and one copied from it, and sets with a common
// ancestor.
TEST(SharedBitSet, UnionsAgreeWithOrderedSets) {
  const Members sides[][2] = {
      {{}, {}},
      {{}, {5, 700, 65536}},
      {{5, 700, 65536}, {}},
      {{1, 2}, {1, 2}},
      {{0, 255, 256}, {257, 4096, 69999}},
      {{100, 30000}, {100, 30001}},
  };
  for (const auto& [left, right] : sides) {
    std::set<std::uint32_t> expected(left.begin(), left.end());
    expected.insert(right.begin(), right.end());
    Members want(expected.begin(), expected.end());
    bool grows = expected.size() != std::set<std::uint32_t>(left.begin(), left.end()).size();

    SharedBitSet apart(size), other(size);
    apart.union_with(sparse(left));
    other.union_with(sparse(right));
    EXPECT_EQ(apart.union_with(other), grows);
    EXPECT_EQ(members(apart), want);

    SharedBitSet base(size);
    base.insert(12345);
    SharedBitSet x = base, y = base;
    x.union_with(sparse(left));
    y.union_with(sparse(right));
    x.remove(12345);
    y.remove(12345);
    EXPECT_EQ(x.union_with(y), grows);
    EXPECT_EQ(members(x), want);
    EXPECT_FALSE(x.union_with(x));
  }
}

TEST(SharedBitSet, ChangesAndIntersections) {
  SharedBitSet before(size);
  before.insert(1);
  SharedBitSet after = before;
  after.insert(64);
  after.insert(40000);
  std::vector<std::uint64_t> dense((size + 63) / 64);
  EXPECT_TRUE(after.add_changes_to(before, dense));
  // The changed leaves, whole: 1 lies in the leaf of 64.
  EXPECT_EQ(SparseBitSet::from_words(size, dense), sparse({1, 64, 40000}));
  EXPECT_EQ(after.sparse(), sparse({1, 64, 40000}));
  std::vector<std::uint64_t> none((size + 63) / 64);
  EXPECT_FALSE(before.add_changes_to(before, none));
  EXPECT_TRUE(after.intersects(sparse({7, 40000})));
  EXPECT_FALSE(after.intersects(sparse({7, 40001})));
}

} // namespace
} // namespace orvel::utils
