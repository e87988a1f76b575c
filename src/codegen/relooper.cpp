#include "codegen/relooper.h"

#include "utils/panic.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

namespace orvel::rt {

namespace {

constexpr std::uint32_t no_number = std::numeric_limits<std::uint32_t>::max();

// Each node's position in the reverse post-order from block 0; every node
// must be reachable.
std::vector<std::uint32_t> rpo_numbers(const WasmCfg& cfg) {
  std::vector<std::uint32_t> number(cfg.node_count(), no_number);
  std::vector<utils::NodeIdx> order = utils::reverse_post_order(cfg, 0);
  for (std::uint32_t i = 0; i < order.size(); ++i)
    number[order[i]] = i;
  if (auto it = std::ranges::find(number, no_number); it != number.end())
    no_entry("node " + std::to_string(it - number.begin()), "the reverse post-order from node 0");
  return number;
}

} // namespace

Relooper::Relooper(const WasmCfg& cfg, wasm::Sink& sink)
    : cfg_(cfg), sink_(sink), merge_node_(cfg.node_count()), loop_header_(cfg.node_count()),
      merge_children_(cfg.node_count()) {
  if (cfg.node_count() == 0) no_entry("node 0", "a control-flow graph without nodes");
  rpo_number_ = rpo_numbers(cfg);
  for (utils::NodeIdx n = 0; n < cfg.node_count(); ++n) {
    std::uint32_t incoming = 0;
    cfg.for_each_predecessor(n, [&](utils::NodeIdx p) {
      ++incoming;
      if (rpo_number_[p] >= rpo_number_[n]) loop_header_[n] = true;
    });
    merge_node_[n] = incoming >= 2;
  }
  std::vector<std::optional<utils::NodeIdx>> idom = utils::immediate_dominators(cfg, 0);
  for (utils::NodeIdx n = 0; n < cfg.node_count(); ++n)
    if (merge_node_[n] && *idom[n] != n) merge_children_[*idom[n]].push_back(n);
  for (std::vector<utils::NodeIdx>& children : merge_children_)
    std::ranges::sort(children, {}, [&](utils::NodeIdx n) { return rpo_number_[n]; });
}

void Relooper::do_tree(wasm::BlockType type, utils::NodeIdx node) {
  const std::vector<utils::NodeIdx>& children = merge_children_[node];
  if (!loop_header_[node]) return node_within(type, node, children);
  sink_.loop(type);
  context_.push_back(LoopHeadedBy{node});
  node_within(type, node, children);
  context_.pop_back();
  sink_.end();
}

// One `block` per merge child, the highest-numbered outermost; each child's
// code follows the `end` of its block, so the code order is ascending.
void Relooper::node_within(wasm::BlockType type, utils::NodeIdx node,
                           std::span<const utils::NodeIdx> merge_children) {
  if (!merge_children.empty()) {
    utils::NodeIdx follower = merge_children.back();
    sink_.block(std::nullopt);
    context_.push_back(BlockFollowedBy{follower});
    node_within(std::nullopt, node, merge_children.first(merge_children.size() - 1));
    context_.pop_back();
    sink_.end();
    return do_tree(type, follower);
  }
  const WasmBlock& block = cfg_[node];
  sink_.append(block.code);
  std::visit(
      [&]<typename Kind>(const Kind& kind) {
        if constexpr (std::is_same_v<Kind, WasmTerminator::Jump>) {
          do_branch(type, node, kind.target);
        } else if constexpr (std::is_same_v<Kind, WasmTerminator::CondJump>) {
          sink_.if_(type);
          context_.push_back(IfThenElse{});
          do_branch(type, node, kind.then_);
          sink_.else_();
          do_branch(type, node, kind.else_);
          context_.pop_back();
          sink_.end();
        } else {
          sink_.return_();
        }
      },
      block.terminator.kind);
}

// A backward branch or one to a merge node leaves enclosing constructs; a
// forward branch to a node with one incoming edge inlines its subtree.
void Relooper::do_branch(wasm::BlockType type, utils::NodeIdx source, utils::NodeIdx target) {
  if (rpo_number_[target] <= rpo_number_[source] || merge_node_[target])
    sink_.br(branch_depth(target));
  else
    do_tree(type, target);
}

// The number of constructs between the point of emission and the one that
// `target` closes; every `if` counts, since it opens a label too.
std::uint32_t Relooper::branch_depth(utils::NodeIdx target) const {
  auto matches = [&](const ContextEntry& entry) {
    if (const auto* loop = std::get_if<LoopHeadedBy>(&entry)) return loop->node == target;
    if (const auto* block = std::get_if<BlockFollowedBy>(&entry)) return block->node == target;
    return false;
  };
  auto found = std::ranges::find_if(context_.rbegin(), context_.rend(), matches);
  if (found == context_.rend())
    panic("branch to block " + std::to_string(target) + " has no enclosing construct");
  auto depth = static_cast<std::size_t>(found - context_.rbegin());
  if (depth > std::numeric_limits<std::uint32_t>::max()) panic("branch depth > u32::MAX");
  return static_cast<std::uint32_t>(depth);
}

} // namespace orvel::rt
