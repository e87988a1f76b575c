/*
 * Tests three utilities: BitSet set operations on members around 63/64 and at 129, IndexedDomain's
 * mapping from keys to indices, and immediate_dominators on a small DiGraph.
 */
#include "utils/bit_set.h"
#include "utils/graph.h"
#include "utils/indexed_domain.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvel::utils {
namespace {

// Iteration yields members in ascending order, as the expected vectors show.
std::vector<std::uint32_t> members(const BitSet& set) {
  return {set.begin(), set.end()};
}

BitSet of(std::uint32_t size, std::vector<std::uint32_t> items) {
  BitSet set(size);
  for (auto i : items)
    set.insert(i);
  return set;
}

TEST(BitSet, OperationsAcrossWordBoundaries) {
  BitSet a = of(130, {0, 63, 64, 129});
  BitSet b = of(130, {63, 100, 129});
  EXPECT_EQ(members(a), (std::vector<std::uint32_t>{0, 63, 64, 129}));

  BitSet u = a;
  // union_with, intersect_with and subtract return whether the set changed, so repeating the same
  // operation returns false.
  EXPECT_TRUE(u.union_with(b));
  EXPECT_FALSE(u.union_with(b));
  EXPECT_EQ(members(u), (std::vector<std::uint32_t>{0, 63, 64, 100, 129}));

  BitSet i = a;
  EXPECT_TRUE(i.intersect_with(b));
  EXPECT_EQ(members(i), (std::vector<std::uint32_t>{63, 129}));

  BitSet d = a;
  EXPECT_TRUE(d.subtract(b));
  EXPECT_FALSE(d.subtract(b));
  EXPECT_EQ(members(d), (std::vector<std::uint32_t>{0, 64}));
  EXPECT_TRUE(i.is_subset_of(a));
  EXPECT_FALSE(a.is_subset_of(b));

  EXPECT_EQ(BitSet::full(65).count(), 65u);
  EXPECT_TRUE(BitSet(0).empty());
  EXPECT_EQ(members(BitSet(0)), std::vector<std::uint32_t>{});
}

TEST(IndexedDomain, InsertKeepsFirstIndexPushAppends) {
  IndexedDomain<std::string> domain;
  EXPECT_EQ(domain.insert("a"), 0u);
  EXPECT_EQ(domain.insert("b"), 1u);
  EXPECT_EQ(domain.insert("a"), 0u);
  // insert returns the existing index for a key already present, while push always appends. Here
  // "a" gets index 2, yet index("a") still returns 0, the first index.
  EXPECT_EQ(domain.push("a"), 2u);
  EXPECT_EQ(domain.size(), 3u);
  EXPECT_EQ(domain.index("a"), 0u);
  EXPECT_FALSE(domain.find("c"));
  // index aborts on a missing key, and its message contains both checked phrases.
  EXPECT_DEATH(domain.index("c"), "no entry found for key");
  EXPECT_DEATH(domain.index("c"), "key c in an indexed domain");
}

TEST(Graph, ImmediateDominators) {
  // 0 -> 1 -> 3, 0 -> 2 -> 3, 3 -> 1 (loop), 4 unreachable.
  DiGraph<int> g;
  for (int i = 0; i < 5; ++i)
    g.add_node(i);
  for (auto [s, t] :
       std::vector<std::pair<NodeIdx, NodeIdx>>{{0, 1}, {0, 2}, {1, 3}, {2, 3}, {3, 1}})
    g.add_edge(s, t);
  auto idom = immediate_dominators(g, 0);
  // The root is its own dominator. Node 3 is reached through both 1 and 2, so only 0 dominates it,
  // and the back edge 3 -> 1 leaves 1's dominator at 0. Unreachable node 4 has no dominator.
  std::vector<std::optional<NodeIdx>> expected{0, 0, 0, 0, std::nullopt};
  EXPECT_EQ(idom, expected);
}

} // namespace
} // namespace orvel::utils
