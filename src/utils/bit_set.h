// A dense set of indices 0..size-1 over an indexed domain, stored as bits.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

namespace orvel::utils {

class BitSet {
public:
  BitSet() = default;
  // The empty set over indices 0..size-1.
  explicit BitSet(std::uint32_t size);
  // The set of every index 0..size-1.
  static BitSet full(std::uint32_t size);

  std::uint32_t size() const { return size_; }
  bool contains(std::uint32_t i) const { return (words_[i / 64] >> (i % 64)) & 1; }
  // Each returns whether the set changed.
  bool insert(std::uint32_t i);
  bool remove(std::uint32_t i);
  void clear();
  std::uint32_t count() const;
  bool empty() const;

  // In-place union, intersection and difference with a set of the same size;
  // each returns whether this set changed.
  bool union_with(const BitSet& other);
  bool intersect_with(const BitSet& other);
  bool subtract(const BitSet& other);
  bool is_subset_of(const BitSet& other) const;

  friend bool operator==(const BitSet&, const BitSet&) = default;

  // The members in ascending order.
  class Iterator {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = std::uint32_t;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::uint32_t*;
    using reference = std::uint32_t;

    Iterator(const BitSet* set, std::uint32_t word, std::uint64_t bits)
        : set_(set), word_(word), bits_(bits) {
      skip_empty();
    }
    std::uint32_t operator*() const { return word_ * 64 + std::countr_zero(bits_); }
    Iterator& operator++() {
      bits_ &= bits_ - 1;
      skip_empty();
      return *this;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) {
      return a.word_ == b.word_ && a.bits_ == b.bits_;
    }

  private:
    void skip_empty() {
      while (bits_ == 0 && word_ + 1 < set_->words_.size())
        bits_ = set_->words_[++word_];
      if (bits_ == 0) word_ = static_cast<std::uint32_t>(set_->words_.size());
    }
    const BitSet* set_;
    std::uint32_t word_;
    std::uint64_t bits_;
  };
  Iterator begin() const { return {this, 0, words_.empty() ? 0 : words_[0]}; }
  Iterator end() const { return {this, static_cast<std::uint32_t>(words_.size()), 0}; }

private:
  void check_index(std::uint32_t i) const;
  void check_size(const BitSet& other) const;
  template <typename Op> bool combine(const BitSet& other, Op op);

  std::uint32_t size_ = 0;
  std::vector<std::uint64_t> words_;
};

} // namespace orvel::utils
