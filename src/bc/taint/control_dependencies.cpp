#include "bc/taint/control_dependencies.h"

#include <variant>

#include "utils/graph.h"
#include "utils/panic.h"

namespace orvel::bc::taint {

namespace {

// The immediate post-dominator of every block that can reach a Return: the
// dominators of the reversed graph from a virtual exit.
std::vector<std::optional<BasicBlockIdx>> post_dominators(const Body& body) {
  std::uint32_t blocks = body.cfg.node_count();
  std::vector<utils::Edge> edges = body.cfg.edges();
  for (Location l : *body.locations) {
    const BasicBlock& block = body.data(l.block);
    if (l.instr == block.statements.size() &&
        std::holds_alternative<Terminator::Return>(block.terminator.kind))
      edges.push_back({l.block, blocks});
  }
  utils::DiGraph<std::monostate> reversed;
  for (std::uint32_t i = 0; i <= blocks; ++i)
    reversed.add_node({});
  for (utils::Edge e : edges)
    reversed.add_edge(e.target, e.source);
  auto idom = utils::immediate_dominators(reversed, blocks);
  idom.pop_back(); // the virtual exit
  return idom;
}

} // namespace

ControlDependencies ControlDependencies::compute(const Body& body) {
  std::vector<std::optional<BasicBlockIdx>> ipdom = post_dominators(body);
  ControlDependencies result;
  result.deps_.resize(ipdom.size());
  for (BasicBlockIdx b = 0; b < ipdom.size(); ++b) {
    if (!ipdom[b]) continue;
    body.cfg.for_each_predecessor(b, [&](BasicBlockIdx y) {
      if (ipdom[y] && *ipdom[y] != b) result.deps_[b].insert(y);
    });
  }
  // Transitive closure; a block in its own set (never made by lowering) is
  // not a source for itself.
  for (bool changed = true; changed;) {
    changed = false;
    for (BasicBlockIdx b = 0; b < result.deps_.size(); ++b) {
      std::vector<BasicBlockIdx> current(result.deps_[b].begin(), result.deps_[b].end());
      for (BasicBlockIdx d : current) {
        if (d == b) continue;
        for (BasicBlockIdx x : result.deps_[d])
          changed |= result.deps_[b].insert(x).second;
      }
    }
  }
  return result;
}

const std::unordered_set<BasicBlockIdx>&
ControlDependencies::dependent_on(BasicBlockIdx block) const {
  if (block >= deps_.size()) panic("index out of bounds");
  return deps_[block];
}

} // namespace orvel::bc::taint
