/*
 * Implements BitSet over 64-bit words, with bit i in word i / 64 at position i % 64. Mutators
 * check the index or size with panic and report whether any word changed, and the set operations
 * all go through one word-wise combine.
 */
#include "utils/bit_set.h"

#include "utils/panic.h"

namespace orvel::utils {

// Rounds up to whole words: size 65 needs (65 + 63) / 64 = 2 words. Widening to 64 bits keeps the
// sum from overflowing near UINT32_MAX.
BitSet::BitSet(std::uint32_t size) : size_(size), words_((std::uint64_t{size} + 63) / 64) {}

BitSet BitSet::full(std::uint32_t size) {
  BitSet set(size);
  for (auto& word : set.words_)
    word = ~std::uint64_t{0};
  // Bits past `size` in the last word stay zero, so count, empty and equality see only real
  // members: size 70 keeps the low 6 bits, (1 << 6) - 1 = 63.
  if (size % 64 != 0) set.words_.back() = (std::uint64_t{1} << (size % 64)) - 1;
  return set;
}

bool BitSet::insert(std::uint32_t i) {
  check_index(i);
  std::uint64_t& word = words_[i / 64];
  std::uint64_t bit = std::uint64_t{1} << (i % 64);
  bool changed = !(word & bit);
  word |= bit;
  return changed;
}

bool BitSet::remove(std::uint32_t i) {
  check_index(i);
  std::uint64_t& word = words_[i / 64];
  std::uint64_t bit = std::uint64_t{1} << (i % 64);
  bool changed = word & bit;
  word &= ~bit;
  return changed;
}

void BitSet::clear() {
  for (auto& word : words_)
    word = 0;
}

std::uint32_t BitSet::count() const {
  std::uint32_t n = 0;
  for (auto word : words_)
    n += std::popcount(word);
  return n;
}

bool BitSet::empty() const {
  for (auto word : words_)
    if (word) return false;
  return true;
}

void BitSet::check_index(std::uint32_t i) const {
  if (i >= size_) panic("bit set index out of bounds");
}

void BitSet::check_size(const BitSet& other) const {
  if (size_ != other.size_) panic("bit sets over domains of different sizes");
}

template <typename Op> bool BitSet::combine(const BitSet& other, Op op) {
  check_size(other);
  bool changed = false;
  for (std::size_t w = 0; w < words_.size(); ++w) {
    std::uint64_t next = op(words_[w], other.words_[w]);
    // Each word is compared before it is stored, so callers can repeat until the returned flag is
    // false.
    changed |= next != words_[w];
    words_[w] = next;
  }
  return changed;
}

bool BitSet::union_with(const BitSet& other) {
  return combine(other, [](std::uint64_t a, std::uint64_t b) { return a | b; });
}

bool BitSet::intersect_with(const BitSet& other) {
  return combine(other, [](std::uint64_t a, std::uint64_t b) { return a & b; });
}

bool BitSet::subtract(const BitSet& other) {
  return combine(other, [](std::uint64_t a, std::uint64_t b) { return a & ~b; });
}

bool BitSet::is_subset_of(const BitSet& other) const {
  check_size(other);
  for (std::size_t w = 0; w < words_.size(); ++w)
    if (words_[w] & ~other.words_[w]) return false;
  return true;
}

} // namespace orvel::utils
