// A list that holds up to N elements inline and moves to the heap beyond, into
// storage from `Alloc` (for engine values, storage the collector scans). Only
// the first size() inline elements are constructed, and none is ever
// destroyed, so T must be trivially destructible.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <vector>

namespace orvel::utils {

template <typename T, std::size_t N, typename Alloc = std::allocator<T>> class SmallVec {
  static_assert(std::is_trivially_destructible_v<T>);

public:
  SmallVec() {}
  // `leading` default-initialised elements, to be written through
  // operator[]; at most N.
  explicit SmallVec(std::size_t leading) : size_(leading) {
    std::uninitialized_default_construct_n(inline_.values, leading);
  }

  void push_back(T value) {
    if (!heap_.empty() || size_ == N) {
      if (heap_.empty()) heap_.assign(inline_.values, inline_.values + N);
      heap_.push_back(value);
    } else {
      std::construct_at(inline_.values + size_, value);
    }
    ++size_;
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* begin() { return heap_.empty() ? inline_.values : heap_.data(); }
  T* end() { return begin() + size_; }
  const T* begin() const { return heap_.empty() ? inline_.values : heap_.data(); }
  const T* end() const { return begin() + size_; }
  T& operator[](std::size_t i) { return begin()[i]; }
  const T& operator[](std::size_t i) const { return begin()[i]; }

  friend bool operator==(const SmallVec& a, const SmallVec& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

private:
  union Inline {
    Inline() {}
    T values[N];
  } inline_;
  std::vector<T, Alloc> heap_;
  std::size_t size_ = 0;
};

} // namespace orvel::utils
