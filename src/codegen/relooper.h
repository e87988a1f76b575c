// Structured control flow from a graph of translated blocks, by the
// dominator-tree method: loops become `loop` constructs headed by their
// header, join points follow a `block`, and every jump becomes inline code or
// a `br`. Assumes a reducible graph whose blocks are all reachable from 0.
#pragma once

#include "utils/graph.h"
#include "wasm/encoder.h"

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

namespace orvel::rt {

struct WasmTerminator {
  struct Jump {
    utils::NodeIdx target;
  };
  // The block's code leaves the i32 condition on the operand stack.
  struct CondJump {
    utils::NodeIdx then_;
    utils::NodeIdx else_;
  };
  // The block's code leaves the returned value on the operand stack.
  struct Return {};
  std::variant<Jump, CondJump, Return> kind;
};

struct WasmBlock {
  std::vector<std::uint8_t> code; // translated statements (+ the terminator's operand)
  WasmTerminator terminator;
};

// Node i is bytecode block i, block 0 the entry; one edge per jump target.
using WasmCfg = utils::DiGraph<WasmBlock>;

class Relooper {
public:
  // Dominators, reverse-post-order numbers, merge nodes and loop headers, all
  // from block 0.
  Relooper(const WasmCfg& cfg, wasm::Sink& sink);
  // Emits the structured code of `node`'s dominator subtree with an empty
  // context; the caller writes the function body's final `end`.
  void do_tree(wasm::BlockType type, utils::NodeIdx node);

private:
  // The constructs enclosing the point of emission, innermost last.
  struct IfThenElse {};
  struct LoopHeadedBy {
    utils::NodeIdx node;
  };
  // A `block` whose `end` is directly followed by the node's code.
  struct BlockFollowedBy {
    utils::NodeIdx node;
  };
  using ContextEntry = std::variant<IfThenElse, LoopHeadedBy, BlockFollowedBy>;

  void node_within(wasm::BlockType type, utils::NodeIdx node,
                   std::span<const utils::NodeIdx> merge_children);
  void do_branch(wasm::BlockType type, utils::NodeIdx source, utils::NodeIdx target);
  std::uint32_t branch_depth(utils::NodeIdx target) const;

  const WasmCfg& cfg_;
  wasm::Sink& sink_;
  std::vector<std::uint32_t> rpo_number_; // by node
  std::vector<bool> merge_node_;
  std::vector<bool> loop_header_;
  // Per node: the merge nodes it immediately dominates, by ascending number.
  std::vector<std::vector<utils::NodeIdx>> merge_children_;
  std::vector<ContextEntry> context_; // a stack: pushed before a callee, popped after
};

} // namespace orvel::rt
