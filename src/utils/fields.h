// The fields of a tree node, bound in declaration order, for walks written
// once over every kind of a tree. A node kind is an aggregate that states its
// number of fields as `kFields`; binding them is a structured binding of that
// many names, so a field added without updating the count does not build.
#pragma once

#include <cstddef>
#include <memory>
#include <tuple>
#include <type_traits>
#include <vector>

namespace orvel::utils {

// References to the fields of `node` (const when `node` is).
template <typename Node> constexpr auto fields(Node& node) {
  constexpr std::size_t kCount = std::remove_const_t<Node>::kFields;
  if constexpr (kCount == 0) {
    static_assert(std::is_empty_v<Node>);
    return std::tie();
  } else if constexpr (kCount == 1) {
    auto& [a] = node;
    return std::tie(a);
  } else if constexpr (kCount == 2) {
    auto& [a, b] = node;
    return std::tie(a, b);
  } else if constexpr (kCount == 3) {
    auto& [a, b, c] = node;
    return std::tie(a, b, c);
  } else {
    static_assert(kCount == 4, "a node kind of more than four fields");
    auto& [a, b, c, d] = node;
    return std::tie(a, b, c, d);
  }
}

namespace detail {

// A field's copy: a sub-expression, owned or in a list, through `deep_copy` of
// the expression's namespace; anything else as a value or shared handle.
template <typename T> T copy_field(const T& value) {
  return value;
}

template <typename E> std::unique_ptr<E> copy_field(const std::unique_ptr<E>& e) {
  return e ? std::make_unique<E>(deep_copy(*e)) : nullptr;
}

template <typename E>
requires requires(const E& e) {
  deep_copy(e);
}
std::vector<E> copy_field(const std::vector<E>& list) {
  std::vector<E> out;
  out.reserve(list.size());
  for (const E& e : list)
    out.push_back(deep_copy(e));
  return out;
}

} // namespace detail

// A copy of `node` whose sub-expressions are copied deeply.
template <typename Node> Node deep_copy_fields(const Node& node) {
  return std::apply([](const auto&... f) { return Node{detail::copy_field(f)...}; }, fields(node));
}

} // namespace orvel::utils
