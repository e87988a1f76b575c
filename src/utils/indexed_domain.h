// Indexed domains: a dense numbering of values from 0, shared by reference
// counting between the structures (sets, maps, tables) indexed by it.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "utils/panic.h"

namespace orvel::utils {

// A domain whose values are only reached by index, never looked up.
// A value's text in a panic: its debug form, its text form, or the text itself.
template <typename T> std::string key_text(const T& value) {
  if constexpr (requires { value.debug(); }) {
    return value.debug();
  } else if constexpr (requires { value.text(); }) {
    return value.text();
  } else {
    static_assert(std::is_convertible_v<const T&, std::string_view>);
    return std::string(std::string_view(value));
  }
}

template <typename T, typename Idx = std::uint32_t> class DenseDomain {
public:
  using Value = T;
  using Index = Idx;

  DenseDomain() = default;
  explicit DenseDomain(std::vector<T> values) : values_(std::move(values)) {
    check_size(values_.size());
  }

  Idx push(T value) {
    check_size(values_.size() + 1);
    values_.push_back(std::move(value));
    return static_cast<Idx>(values_.size() - 1);
  }

  const T& value(Idx idx) const { return values_.at(idx); }
  const T& operator[](Idx idx) const { return values_.at(idx); }
  std::uint32_t size() const { return static_cast<std::uint32_t>(values_.size()); }
  bool empty() const { return values_.empty(); }
  const std::vector<T>& values() const { return values_; }
  auto begin() const { return values_.begin(); }
  auto end() const { return values_.end(); }

private:
  static void check_size(std::size_t size) {
    if (size > std::numeric_limits<Idx>::max()) panic("indexed domain holds more than 2^32 values");
  }
  std::vector<T> values_;
};

// A domain whose values can also be looked up to find their index.
template <typename T, typename Idx = std::uint32_t, typename Hash = std::hash<T>>
class IndexedDomain : public DenseDomain<T, Idx> {
public:
  IndexedDomain() = default;
  explicit IndexedDomain(std::vector<T> values) {
    for (auto& value : values)
      push(std::move(value));
  }

  // Appends `value` under a new index, even when an equal value is present
  // (lookups then find the first one).
  Idx push(T value) {
    Idx idx = DenseDomain<T, Idx>::push(value);
    index_.try_emplace(std::move(value), idx);
    return idx;
  }

  // The index of `value`, added at the end when it is not present yet.
  Idx insert(T value) {
    if (auto idx = find(value)) return *idx;
    return push(std::move(value));
  }

  std::optional<Idx> find(const T& value) const {
    auto it = index_.find(value);
    if (it == index_.end()) return std::nullopt;
    return it->second;
  }

  // The index of a value that must be present.
  Idx index(const T& value) const {
    auto it = index_.find(value);
    if (it == index_.end()) no_entry(key_text(value), "an indexed domain");
    return it->second;
  }

  bool contains(const T& value) const { return index_.contains(value); }

private:
  std::unordered_map<T, Idx, Hash> index_;
};

// The shared handle through which domains are held once built.
template <typename Domain> using DomainRef = std::shared_ptr<const Domain>;

} // namespace orvel::utils
