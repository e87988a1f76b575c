// A list that holds up to N elements inline and moves to the heap beyond.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

namespace orvel::utils {

template <typename T, std::size_t N> class SmallVec {
public:
  void push_back(T value) {
    if (!heap_.empty() || size_ == N) {
      if (heap_.empty()) heap_.assign(inline_.begin(), inline_.end());
      heap_.push_back(std::move(value));
    } else {
      inline_[size_] = std::move(value);
    }
    ++size_;
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T* begin() const { return heap_.empty() ? inline_.data() : heap_.data(); }
  const T* end() const { return begin() + size_; }
  const T& operator[](std::size_t i) const { return begin()[i]; }

  friend bool operator==(const SmallVec& a, const SmallVec& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

private:
  std::array<T, N> inline_{};
  std::vector<T> heap_;
  std::size_t size_ = 0;
};

} // namespace orvel::utils
