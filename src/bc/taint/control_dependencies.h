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
#include "utils/bit_set.h"

namespace orvel::bc::taint {

class ControlDependencies {
public:
  static ControlDependencies compute(const Body& body);

  // The blocks `block` depends on, directly or not, in ascending order; an
  // index outside the body panics.
  std::vector<BasicBlockIdx> dependent_on(BasicBlockIdx block) const;

  // For each block b, the union of `sets[y]` over the blocks y that b
  // depends on; `sets` is indexed by block and its sets are of one size.
  std::vector<utils::BitSet> unions(const std::vector<utils::BitSet>& sets) const;

private:
  std::vector<BasicBlockIdx> order_;               // the body's block order
  std::vector<std::vector<BasicBlockIdx>> direct_; // by block
};

} // namespace orvel::bc::taint
