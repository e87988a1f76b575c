/*
 * Implements the set over its sorted vector of non-zero words, keyed by i / 64: point operations
 * find a word by binary search, and set operations walk two sorted word vectors side by side.
 * insert and remove panic on an index outside the domain, while contains answers false for it.
 * Every mutator keeps the words ascending with no zero word.
 */
#include "utils/sparse_bit_set.h"

#include <algorithm>

#include "utils/panic.h"

namespace orvel::utils {

void SparseBitSet::check_index(std::uint32_t i) const {
  if (i >= size_) panic("bit set index out of bounds");
}

std::vector<SparseBitSet::Word>::const_iterator SparseBitSet::find_word(std::uint32_t index) const {
  return std::lower_bound(words_.begin(), words_.end(), index,
                          [](const Word& w, std::uint32_t i) { return w.index < i; });
}

bool SparseBitSet::contains(std::uint32_t i) const {
  auto it = find_word(i / 64);
  return it != words_.end() && it->index == i / 64 && ((it->bits >> (i % 64)) & 1);
}

bool SparseBitSet::insert(std::uint32_t i) {
  check_index(i);
  // find_word gives a const iterator, and its offset from begin yields the mutable iterator the
  // update needs.
  auto it = words_.begin() + (find_word(i / 64) - words_.begin());
  std::uint64_t bit = std::uint64_t{1} << (i % 64);
  if (it == words_.end() || it->index != i / 64) {
    words_.insert(it, {i / 64, bit});
    return true;
  }
  bool changed = !(it->bits & bit);
  it->bits |= bit;
  return changed;
}

bool SparseBitSet::remove(std::uint32_t i) {
  check_index(i);
  auto it = words_.begin() + (find_word(i / 64) - words_.begin());
  std::uint64_t bit = std::uint64_t{1} << (i % 64);
  if (it == words_.end() || it->index != i / 64 || !(it->bits & bit)) return false;
  it->bits &= ~bit;
  // Dropping an emptied word keeps the rule that no stored word is zero, which empty() and the
  // defaulted operator== rely on.
  if (it->bits == 0) words_.erase(it);
  return true;
}

// Merged in place from the back, so that words added past the end cost only
// themselves.
bool SparseBitSet::union_with(const SparseBitSet& other) {
  if (size_ != other.size_) panic("bit sets over domains of different sizes");
  // A first pass counts the words that only other holds and looks for any new bit, so an unchanged
  // set is left untouched and the vector grows only once.
  std::size_t added = 0;
  bool changed = false;
  auto a = words_.begin();
  for (const Word& b : other.words_) {
    while (a != words_.end() && a->index < b.index)
      ++a;
    if (a == words_.end() || a->index != b.index) {
      ++added;
      changed = true;
    } else if (b.bits & ~a->bits) {
      changed = true;
    }
  }
  if (!changed) return false;
  std::size_t i = words_.size(), j = other.words_.size();
  words_.resize(i + added);
  // k fills the grown vector from the back while i reads this set's old words and j reads other's.
  // When j reaches 0, the words left below k are this set's own and already in place. Example: {1,
  // 5} with {3, 5} grows to three words; word 5 is merged into place 2, word 3 goes to place 1,
  // and word 1 stays at 0.
  for (std::size_t k = words_.size(); j > 0;) {
    const Word& b = other.words_[j - 1];
    if (i > 0 && words_[i - 1].index > b.index) {
      words_[--k] = words_[--i];
    } else if (i > 0 && words_[i - 1].index == b.index) {
      words_[--k] = {b.index, words_[--i].bits | b.bits};
      --j;
    } else {
      words_[--k] = b;
      --j;
    }
  }
  return true;
}

void SparseBitSet::add_to(std::vector<std::uint64_t>& dense) const {
  // dense must already hold a word at every index the set uses.
  for (const Word& w : words_)
    dense[w.index] |= w.bits;
}

SparseBitSet SparseBitSet::from_words(std::uint32_t size, const std::vector<std::uint64_t>& dense) {
  SparseBitSet out(size);
  for (std::uint32_t w = 0; w < dense.size(); ++w)
    if (dense[w]) out.words_.push_back({w, dense[w]});
  return out;
}

bool SparseBitSet::is_subset_of(const SparseBitSet& other) const {
  auto b = other.words_.begin();
  for (const Word& a : words_) {
    while (b != other.words_.end() && b->index < a.index)
      ++b;
    if (b == other.words_.end() || b->index != a.index || (a.bits & ~b->bits)) return false;
  }
  return true;
}

std::uint32_t SparseBitSet::count() const {
  std::uint32_t n = 0;
  for (const Word& w : words_)
    n += std::popcount(w.bits);
  return n;
}

bool SparseBitSet::intersects(const SparseBitSet& other) const {
  auto a = words_.begin();
  auto b = other.words_.begin();
  while (a != words_.end() && b != other.words_.end()) {
    if (a->index < b->index)
      ++a;
    else if (b->index < a->index)
      ++b;
    else if (a->bits & b->bits)
      return true;
    else
      ++a, ++b;
  }
  return false;
}

} // namespace orvel::utils
