// A set of indices 0..size-1 over an indexed domain, stored as the words of
// a SharedTrie: a copy costs a pointer, and the copies made from one another
// share the words neither has changed, so that joining or comparing them
// costs in their differences.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "utils/shared_trie.h"
#include "utils/sparse_bit_set.h"

namespace orvel::utils {

class SharedBitSet {
public:
  SharedBitSet() = default;
  // The empty set over indices 0..size-1.
  explicit SharedBitSet(std::uint32_t size);

  std::uint32_t size() const { return size_; }
  bool contains(std::uint32_t i) const;
  // Each returns whether the set changed.
  bool insert(std::uint32_t i);
  bool remove(std::uint32_t i);
  bool union_with(const SharedBitSet& other);
  bool union_with(const SparseBitSet& other);
  bool intersects(const SparseBitSet& other) const;
  // ORs into `dense`, one word per 64 indices of the domain, the words of
  // this set that differ from those of `before`, a set of the same domain;
  // returns whether one of them holds a member.
  bool add_changes_to(const SharedBitSet& before, std::vector<std::uint64_t>& dense) const;
  SparseBitSet sparse() const;

private:
  static constexpr std::uint32_t words_per_leaf = 4;
  using Words = std::array<std::uint64_t, words_per_leaf>;
  static constexpr std::uint32_t bits_per_leaf = words_per_leaf * 64;
  void check_index(std::uint32_t i) const;

  std::uint32_t size_ = 0;
  SharedTrie<Words> leaves_;
};

} // namespace orvel::utils
