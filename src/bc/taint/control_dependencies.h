// Control dependencies: for each block, the branching blocks that decide
// whether it runs. A block depends directly on a CondJump block y when it
// lies on the post-dominator tree path from a target of y up to, not
// including, y's immediate post-dominator; dependence is then taken
// transitively. Loops that cannot reach a Return get an edge to the virtual
// exit from their last block in block order, so that whether such a loop is
// entered is decided, like the rest, by the branches before it.
#pragma once

#include <vector>

#include "bc/types.h"
#include <cstdint>

namespace orvel::bc::taint {

class ControlDependencies {
public:
  static ControlDependencies compute(const Body& body);

  // The blocks `block` depends on, directly or not, in ascending order; an
  // index outside the body panics.
  std::vector<BasicBlockIdx> dependent_on(BasicBlockIdx block) const;

  // Whether `pred` holds for some block that `block` depends on; the nearest
  // branches are asked first, and the walk stops at the first yes.
  template <typename Pred> bool any_of(BasicBlockIdx block, Pred pred) const {
    ++stamp_;
    std::vector<BasicBlockIdx> stack{block};
    while (!stack.empty()) {
      BasicBlockIdx b = stack.back();
      stack.pop_back();
      for (BasicBlockIdx y : direct_[b]) {
        if (seen_[y] == stamp_) continue;
        seen_[y] = stamp_;
        if (pred(y)) return true;
        stack.push_back(y);
      }
    }
    return false;
  }

private:
  std::vector<std::vector<BasicBlockIdx>> direct_; // by block
  mutable std::vector<std::uint64_t> seen_;        // by block: the walk that met it
  mutable std::uint64_t stamp_ = 0;
};

} // namespace orvel::bc::taint
