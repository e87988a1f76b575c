// Control dependencies: for each block, the branching blocks that decide
// whether it runs, taken transitively (from the immediate post-dominators).
#pragma once

#include <unordered_set>
#include <vector>

#include "bc/types.h"

namespace orvel::bc::taint {

class ControlDependencies {
public:
  static ControlDependencies compute(const Body& body);

  // The blocks `block` depends on; an index outside the body panics.
  const std::unordered_set<BasicBlockIdx>& dependent_on(BasicBlockIdx block) const;

private:
  std::vector<std::unordered_set<BasicBlockIdx>> deps_; // by block
};

} // namespace orvel::bc::taint
