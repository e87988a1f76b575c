// A set of indices 0..size-1 over an indexed domain, stored as its non-zero
// 64-bit words in ascending order: copies, unions and intersection tests cost
// in the number of such words, not in the size of the domain.
#pragma once

#include <bit>
#include <cstdint>
#include <iterator>
#include <vector>

namespace orvel::utils {

class SparseBitSet {
public:
  SparseBitSet() = default;
  // The empty set over indices 0..size-1.
  explicit SparseBitSet(std::uint32_t size) : size_(size) {}

  std::uint32_t size() const { return size_; }
  bool contains(std::uint32_t i) const;
  // Each returns whether the set changed.
  bool insert(std::uint32_t i);
  bool remove(std::uint32_t i);
  bool union_with(const SparseBitSet& other);
  void clear() { words_.clear(); }
  std::uint32_t count() const;
  bool empty() const { return words_.empty(); }
  bool intersects(const SparseBitSet& other) const;
  bool is_subset_of(const SparseBitSet& other) const;
  // ORs the members into `dense`, one word per 64 indices of the domain.
  void add_to(std::vector<std::uint64_t>& dense) const;
  static SparseBitSet from_words(std::uint32_t size, const std::vector<std::uint64_t>& dense);

  friend bool operator==(const SparseBitSet&, const SparseBitSet&) = default;

  // The members in ascending order.
  class Iterator {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = std::uint32_t;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::uint32_t*;
    using reference = std::uint32_t;

    Iterator(const SparseBitSet* set, std::size_t word)
        : set_(set), word_(word), bits_(word < set->words_.size() ? set->words_[word].bits : 0) {}
    std::uint32_t operator*() const {
      return set_->words_[word_].index * 64 + std::countr_zero(bits_);
    }
    Iterator& operator++() {
      bits_ &= bits_ - 1;
      if (bits_ == 0 && ++word_ < set_->words_.size()) bits_ = set_->words_[word_].bits;
      return *this;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) {
      return a.word_ == b.word_ && a.bits_ == b.bits_;
    }

  private:
    const SparseBitSet* set_;
    std::size_t word_;
    std::uint64_t bits_;
  };
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, words_.size()}; }

private:
  struct Word {
    std::uint32_t index; // bits index*64 .. index*64+63
    std::uint64_t bits;  // never zero
    friend bool operator==(const Word&, const Word&) = default;
  };
  void check_index(std::uint32_t i) const;
  std::vector<Word>::const_iterator find_word(std::uint32_t index) const;

  std::uint32_t size_ = 0;
  std::vector<Word> words_;
};

} // namespace orvel::utils
