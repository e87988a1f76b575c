#include "utils/block_pool.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace orvel::utils {
namespace {

// Each test has a pool of its own: pools are per type.
template <int N> struct Node { char bytes[40]; };

TEST(BlockPool, LiveBlocksAreDistinctAcrossSlabs) {
  using Pool = BlockPool<Node<0>>;
  std::vector<void*> blocks;
  for (int i = 0; i < 10000; ++i) {
    blocks.push_back(Pool::allocate());
    std::memset(blocks.back(), i & 0xff, sizeof(Node<0>));
  }
  EXPECT_EQ(std::set<void*>(blocks.begin(), blocks.end()).size(), blocks.size());
  for (void* block : blocks)
    Pool::deallocate(block);
}

TEST(BlockPool, FreedBlockIsReusedFirst) {
  using Pool = BlockPool<Node<1>>;
  void* a = Pool::allocate();
  void* b = Pool::allocate();
  Pool::deallocate(a);
  EXPECT_EQ(Pool::allocate(), a);
  Pool::deallocate(a);
  Pool::deallocate(b);
}

TEST(BlockPool, BlocksOfAnEndedThreadPassToOthers) {
  using Pool = BlockPool<Node<2>>;
  // One thread frees what another allocated, then ends.
  std::vector<void*> blocks;
  for (int i = 0; i < 100; ++i)
    blocks.push_back(Pool::allocate());
  std::thread([&] {
    for (void* block : blocks)
      Pool::deallocate(block);
  }).join();
  // The main thread's own slab is not used up yet; a fresh thread takes the
  // ended thread's chain before it cuts a slab.
  void* reused = nullptr;
  std::thread([&] {
    reused = Pool::allocate();
    Pool::deallocate(reused);
  }).join();
  EXPECT_NE(std::find(blocks.begin(), blocks.end(), reused), blocks.end());
}

} // namespace
} // namespace orvel::utils
