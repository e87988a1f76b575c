#include "bc/taint/control_dependencies.h"

#include <algorithm>
#include <optional>
#include <variant>

#include "utils/graph.h"
#include "utils/panic.h"

namespace orvel::bc::taint {

namespace {

// Marks `start` and every block that reaches it.
void mark_reaching(const Body& body, BasicBlockIdx start, std::vector<bool>& reaches) {
  if (reaches[start]) return;
  reaches[start] = true;
  std::vector<BasicBlockIdx> stack{start};
  while (!stack.empty()) {
    BasicBlockIdx b = stack.back();
    stack.pop_back();
    body.cfg.for_each_predecessor(b, [&](BasicBlockIdx p) {
      if (!reaches[p]) {
        reaches[p] = true;
        stack.push_back(p);
      }
    });
  }
}

// The blocks with an edge to the virtual exit: every returning block, then,
// walking the blocks backwards in block order, each block that reaches none
// of the exits so far (the last block of a loop without a way out).
std::vector<BasicBlockIdx> exits(const Body& body) {
  std::vector<BasicBlockIdx> out;
  std::vector<bool> reaches(body.cfg.node_count());
  for (BasicBlockIdx b : body.block_order)
    if (std::holds_alternative<Terminator::Return>(body.data(b).terminator.kind)) {
      out.push_back(b);
      mark_reaching(body, b, reaches);
    }
  for (auto it = body.block_order.rbegin(); it != body.block_order.rend(); ++it)
    if (!reaches[*it]) {
      out.push_back(*it);
      mark_reaching(body, *it, reaches);
    }
  return out;
}

// The immediate post-dominator of every block reached from the entry, none
// for the virtual exit: the dominators of the reversed graph from the exit.
std::vector<std::optional<BasicBlockIdx>> post_dominators(const Body& body) {
  std::uint32_t blocks = body.cfg.node_count();
  utils::DiGraph<std::monostate> reversed;
  reversed.reserve(blocks + 1, body.cfg.edges().size() + blocks);
  for (std::uint32_t i = 0; i <= blocks; ++i)
    reversed.add_node({});
  for (utils::Edge e : body.cfg.edges())
    reversed.add_edge(e.target, e.source);
  for (BasicBlockIdx b : exits(body))
    reversed.add_edge(blocks, b);
  auto idom = utils::immediate_dominators(reversed, blocks);
  idom.pop_back();
  for (std::optional<BasicBlockIdx>& d : idom)
    if (d == blocks) d.reset(); // post-dominated by the virtual exit alone
  return idom;
}

} // namespace

ControlDependencies ControlDependencies::compute(const Body& body) {
  std::vector<std::optional<BasicBlockIdx>> ipdom = post_dominators(body);
  ControlDependencies result;
  result.direct_.resize(ipdom.size());
  result.seen_.resize(ipdom.size());
  for (BasicBlockIdx y : body.block_order) {
    const auto* branch = std::get_if<Terminator::CondJump>(&body.data(y).terminator.kind);
    if (!branch) continue;
    for (BasicBlockIdx target : {branch->true_, branch->false_}) {
      if (target == branch->false_ && branch->true_ == branch->false_) break;
      for (std::optional<BasicBlockIdx> b = target; b && b != ipdom[y]; b = ipdom[*b]) {
        std::vector<BasicBlockIdx>& deps = result.direct_[*b];
        if (deps.empty() || deps.back() != y) deps.push_back(y);
      }
    }
  }
  return result;
}

std::vector<BasicBlockIdx> ControlDependencies::dependent_on(BasicBlockIdx block) const {
  if (block >= direct_.size()) panic("index out of bounds");
  std::vector<bool> seen(direct_.size());
  std::vector<BasicBlockIdx> stack{block}, out;
  while (!stack.empty()) {
    BasicBlockIdx b = stack.back();
    stack.pop_back();
    for (BasicBlockIdx y : direct_[b])
      if (!seen[y]) {
        seen[y] = true;
        out.push_back(y);
        stack.push_back(y);
      }
  }
  std::sort(out.begin(), out.end());
  return out;
}

} // namespace orvel::bc::taint
