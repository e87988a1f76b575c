/*
 * Implements a fixed-size bit set kept in leaves_ as leaves of 64-bit words, read through leaf and
 * written through leaf_mut. Bit i lives in leaf i / bits_per_leaf, word (i % bits_per_leaf) / 64,
 * at bit i % 64. A union with another SharedBitSet goes leaf by leaf through join, and the sparse
 * form is gathered by comparing with an empty set.
 */
#include "utils/shared_bit_set.h"

#include "utils/panic.h"

namespace orvel::utils {

SharedBitSet::SharedBitSet(std::uint32_t size)
    : size_(size), leaves_((std::uint64_t{size} + bits_per_leaf - 1) / bits_per_leaf, Words{}) {}

void SharedBitSet::check_index(std::uint32_t i) const {
  if (i >= size_) panic("bit set index out of bounds");
}

bool SharedBitSet::contains(std::uint32_t i) const {
  check_index(i);
  // For example, if bits_per_leaf were 512, bit 1000 would sit in leaf 1, word 7, bit 40.
  return (leaves_.leaf(i / bits_per_leaf)[i % bits_per_leaf / 64] >> (i % 64)) & 1;
}

bool SharedBitSet::insert(std::uint32_t i) {
  if (contains(i)) return false;
  leaves_.leaf_mut(i / bits_per_leaf)[i % bits_per_leaf / 64] |= std::uint64_t{1} << (i % 64);
  return true;
}

bool SharedBitSet::remove(std::uint32_t i) {
  if (!contains(i)) return false;
  leaves_.leaf_mut(i / bits_per_leaf)[i % bits_per_leaf / 64] &= ~(std::uint64_t{1} << (i % 64));
  return true;
}

bool SharedBitSet::union_with(const SharedBitSet& other) {
  if (size_ != other.size_) panic("bit sets over domains of different sizes");
  auto covered = [](const Words& mine, const Words& theirs) {
    for (std::uint32_t w = 0; w < words_per_leaf; ++w)
      if (mine[w] & ~theirs[w]) return false;
    return true;
  };
  return leaves_.join(other.leaves_, covered,
                      [](const Words& mine, const Words& theirs) -> std::optional<Words> {
                        bool changed = false;
                        Words out = mine;
                        for (std::uint32_t w = 0; w < words_per_leaf; ++w) {
                          changed |= (theirs[w] & ~mine[w]) != 0;
                          out[w] |= theirs[w];
                        }
                        // A leaf to which the other adds no bit yields nullopt instead of a copy.
                        if (!changed) return std::nullopt;
                        return out;
                      });
}

bool SharedBitSet::union_with(const SparseBitSet& other) {
  if (size_ != other.size()) panic("bit sets over domains of different sizes");
  bool changed = false;
  // Each member of the sparse set is inserted on its own; changed records whether any was new.
  for (std::uint32_t i : other)
    changed |= insert(i);
  return changed;
}

bool SharedBitSet::intersects(const SparseBitSet& other) const {
  if (size_ != other.size()) panic("bit sets over domains of different sizes");
  for (std::uint32_t i : other)
    if (contains(i)) return true;
  return false;
}

bool SharedBitSet::add_changes_to(const SharedBitSet& before,
                                  std::vector<std::uint64_t>& dense) const {
  if (size_ != before.size_) panic("bit sets over domains of different sizes");
  bool members = false;
  leaves_.for_each_change(before.leaves_, [&](std::size_t leaf, const Words& words) {
    for (std::uint32_t w = 0; w < words_per_leaf; ++w)
      if (std::size_t at = leaf * words_per_leaf + w; at < dense.size()) {
        dense[at] |= words[w];
        members |= words[w] != 0;
      }
  });
  return members;
}

SparseBitSet SharedBitSet::sparse() const {
  std::vector<std::uint64_t> dense((std::uint64_t{size_} + 63) / 64);
  // Against an empty set of the same size, every stored word counts as a change to gather into
  // dense.
  add_changes_to(SharedBitSet(size_), dense);
  return SparseBitSet::from_words(size_, dense);
}

} // namespace orvel::utils
