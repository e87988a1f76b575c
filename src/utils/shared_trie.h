// A fixed number of leaves stored as a tree of fixed depth whose nodes copies
// share: a copy costs one pointer, a write copies the shared nodes on the
// path to its leaf, and a join of two tries descends only into subtrees that
// differ and that the other trie has changed from the fill it was made with.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace orvel::utils {

template <typename Leaf> class SharedTrie {
public:
  static constexpr std::size_t fanout = 16;

  SharedTrie() = default;
  // `leaves` copies of `fill`.
  SharedTrie(std::size_t leaves, const Leaf& fill) : leaves_(leaves) {
    for (std::size_t span = 1; span < leaves; span *= fanout)
      ++depth_;
    auto fills = std::make_shared<std::vector<std::shared_ptr<void>>>();
    fills->push_back(std::make_shared<Leaf>(fill));
    for (std::size_t level = 0; level < depth_; ++level) {
      auto inner = std::make_shared<Inner>();
      inner->children.fill(fills->back());
      fills->push_back(std::move(inner));
    }
    root_ = fills->back();
    fills_ = std::move(fills);
  }

  std::size_t leaves() const { return leaves_; }

  const Leaf& leaf(std::size_t i) const {
    const void* node = root_.get();
    for (std::size_t level = depth_; level > 0; --level)
      node = static_cast<const Inner*>(node)->children[digit(i, level)].get();
    return *static_cast<const Leaf*>(node);
  }

  // The leaf, after copying the nodes on its path that another trie shares.
  Leaf& leaf_mut(std::size_t i) { return *static_cast<Leaf*>(slot(i, 0).get()); }

  // Joins `other`, a trie of as many leaves, whose fill is the same value.
  // Where this trie holds a fill subtree, or `covered(const Leaf& mine,
  // const Leaf& theirs)` says that the other's leaf holds all of this one's,
  // it takes the other's node, shared; elsewhere, where both differ and
  // `other`'s is not a fill, `merge(mine, theirs)` gives the joined leaf if
  // it differs from `mine`. Returns whether this trie changed (taking a
  // subtree of the other's written back to the fill's values counts).
  template <typename C, typename M> bool join(const SharedTrie& other, C&& covered, M&& merge) {
    std::vector<std::pair<std::size_t, std::size_t>> taken; // level, first leaf
    std::vector<std::pair<std::size_t, Leaf>> merged;       // leaf, new value
    bool changed = false;
    walk(other, root_.get(), other.root_.get(), depth_, 0,
         [&](std::size_t level, std::size_t first, const void* mine, const void* theirs) {
           if (level == 0) {
             const Leaf& a = *static_cast<const Leaf*>(mine);
             const Leaf& b = *static_cast<const Leaf*>(theirs);
             if (!covered(a, b)) {
               if (std::optional<Leaf> leaf = merge(a, b))
                 merged.emplace_back(first, std::move(*leaf));
               return;
             }
             changed |= !covered(b, a);
           } else {
             changed = true;
           }
           taken.emplace_back(level, first);
         });
    for (const auto& [level, first] : taken)
      slot(first, level) = other.subtree(first, level);
    for (auto& [first, leaf] : merged)
      leaf_mut(first) = std::move(leaf);
    return changed || !merged.empty();
  }

  // Calls `visit(i, leaf i)` for each leaf of this trie, in ascending order,
  // that is not a fill and differs from that of `before`, a trie of as many
  // leaves.
  template <typename F> void for_each_change(const SharedTrie& before, F&& visit) const {
    changes(root_.get(), before.root_.get(), depth_, 0, visit);
  }

private:
  struct Inner {
    std::array<std::shared_ptr<void>, fanout> children;
  };

  // The leaves under each child of a node at `level`.
  static std::size_t span(std::size_t level) {
    std::size_t leaves = 1;
    for (std::size_t k = 1; k < level; ++k)
      leaves *= fanout;
    return leaves;
  }
  static std::size_t digit(std::size_t i, std::size_t level) { return i / span(level) % fanout; }

  const void* fill(std::size_t level) const { return fills_ ? (*fills_)[level].get() : nullptr; }

  // The pointer to the node at `level` above leaf `i`, after copying the
  // shared nodes down to it, itself included.
  std::shared_ptr<void>& slot(std::size_t i, std::size_t level) {
    std::shared_ptr<void>* at = &root_;
    for (std::size_t l = depth_;; --l) {
      if (at->use_count() > 1)
        *at = l ? std::shared_ptr<void>(std::make_shared<Inner>(*static_cast<Inner*>(at->get())))
                : std::shared_ptr<void>(std::make_shared<Leaf>(*static_cast<Leaf*>(at->get())));
      if (l == level) return *at;
      at = &static_cast<Inner*>(at->get())->children[digit(i, l)];
    }
  }

  const std::shared_ptr<void>& subtree(std::size_t i, std::size_t level) const {
    const std::shared_ptr<void>* at = &root_;
    for (std::size_t l = depth_; l > level; --l)
      at = &static_cast<const Inner*>(at->get())->children[digit(i, l)];
    return *at;
  }

  // Calls `visit(level, first leaf, mine, theirs)` for the largest subtrees
  // that differ, where `theirs` is not a fill subtree of `other` and either
  // `mine` is one of this trie or they are leaves.
  template <typename F>
  void walk(const SharedTrie& other, const void* mine, const void* theirs, std::size_t level,
            std::size_t first, F&& visit) const {
    if (mine == theirs || first >= leaves_ || theirs == other.fill(level)) return;
    if (level == 0 || mine == fill(level)) {
      visit(level, first, mine, theirs);
      return;
    }
    const auto& a = static_cast<const Inner*>(mine)->children;
    const auto& b = static_cast<const Inner*>(theirs)->children;
    for (std::size_t c = 0; c < fanout; ++c)
      walk(other, a[c].get(), b[c].get(), level - 1, first + c * span(level), visit);
  }

  template <typename F>
  void changes(const void* now, const void* before, std::size_t level, std::size_t first,
               F& visit) const {
    if (now == before || now == fill(level) || first >= leaves_) return;
    if (level == 0) {
      visit(first, *static_cast<const Leaf*>(now));
      return;
    }
    const auto& a = static_cast<const Inner*>(now)->children;
    const auto& b = static_cast<const Inner*>(before)->children;
    for (std::size_t c = 0; c < fanout; ++c)
      changes(a[c].get(), b[c].get(), level - 1, first + c * span(level), visit);
  }

  std::size_t leaves_ = 0;
  std::size_t depth_ = 0;
  std::shared_ptr<void> root_;
  // By level from the leaves: the node every subtree of a new trie holds.
  std::shared_ptr<const std::vector<std::shared_ptr<void>>> fills_;
};

} // namespace orvel::utils
