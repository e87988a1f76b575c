// A small directed graph with dense node indices. Outgoing and incoming edges
// are listed newest first (the edge added last comes first).
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "utils/small_vec.h"

namespace orvel::utils {

using NodeIdx = std::uint32_t;

struct Edge {
  NodeIdx source;
  NodeIdx target;
};

template <typename Node> class DiGraph {
public:
  NodeIdx add_node(Node node) {
    nodes_.push_back(std::move(node));
    out_.emplace_back();
    in_.emplace_back();
    return static_cast<NodeIdx>(nodes_.size() - 1);
  }

  // Room for `nodes` nodes and `edges` edges without reallocating.
  void reserve(std::size_t nodes, std::size_t edges) {
    nodes_.reserve(nodes);
    out_.reserve(nodes);
    in_.reserve(nodes);
    edges_.reserve(edges);
  }

  void add_edge(NodeIdx source, NodeIdx target) {
    edges_.push_back({source, target});
    out_[source].push_back(target);
    in_[target].push_back(source);
  }

  std::uint32_t node_count() const { return static_cast<std::uint32_t>(nodes_.size()); }
  Node& operator[](NodeIdx n) { return nodes_[n]; }
  const Node& operator[](NodeIdx n) const { return nodes_[n]; }
  std::vector<Node>& nodes() { return nodes_; }
  const std::vector<Node>& nodes() const { return nodes_; }
  // Every edge in the order it was added.
  const std::vector<Edge>& edges() const { return edges_; }

  // Targets of the outgoing edges of `n`, newest first.
  std::vector<NodeIdx> successors(NodeIdx n) const { return newest_first(out_[n]); }
  // Sources of the incoming edges of `n`, newest first.
  std::vector<NodeIdx> predecessors(NodeIdx n) const { return newest_first(in_[n]); }

  template <typename F> void for_each_successor(NodeIdx n, F&& f) const {
    for_each_newest_first(out_[n], f);
  }
  template <typename F> void for_each_predecessor(NodeIdx n, F&& f) const {
    for_each_newest_first(in_[n], f);
  }

private:
  // Most blocks have at most two successors and two predecessors.
  using Adjacent = SmallVec<NodeIdx, 2>;

  template <typename F> static void for_each_newest_first(const Adjacent& list, F&& f) {
    for (std::size_t i = list.size(); i-- > 0;)
      f(list[i]);
  }
  static std::vector<NodeIdx> newest_first(const Adjacent& list) {
    std::vector<NodeIdx> result;
    result.reserve(list.size());
    for_each_newest_first(list, [&](NodeIdx n) { result.push_back(n); });
    return result;
  }

  std::vector<Node> nodes_;
  std::vector<Edge> edges_;
  std::vector<Adjacent> out_; // in insertion order; read backwards
  std::vector<Adjacent> in_;
};

// The nodes reachable from `start` in reverse depth-first post-order, walked
// with an explicit stack; successors are pushed in the graph's edge order.
template <typename Graph>
std::vector<NodeIdx> reverse_post_order(const Graph& graph, NodeIdx start) {
  enum State : std::uint8_t { NEW, DISCOVERED, FINISHED };
  std::vector<State> state(graph.node_count(), NEW);
  std::vector<NodeIdx> stack{start}, order;
  order.reserve(graph.node_count());
  while (!stack.empty()) {
    NodeIdx n = stack.back();
    if (state[n] == NEW) {
      state[n] = DISCOVERED;
      graph.for_each_successor(n, [&](NodeIdx s) {
        if (state[s] == NEW) stack.push_back(s);
      });
    } else {
      stack.pop_back();
      if (state[n] == DISCOVERED) {
        state[n] = FINISHED;
        order.push_back(n);
      }
    }
  }
  std::reverse(order.begin(), order.end());
  return order;
}

// The immediate dominator of every node reachable from `start` (Cooper, Harvey
// and Kennedy's iterative algorithm over the reverse post-order); `start` is
// its own immediate dominator and unreachable nodes have none.
template <typename Graph>
std::vector<std::optional<NodeIdx>> immediate_dominators(const Graph& graph, NodeIdx start) {
  std::vector<NodeIdx> order = reverse_post_order(graph, start);
  constexpr std::uint32_t none = UINT32_MAX;
  std::vector<std::uint32_t> rank(graph.node_count(), none); // position in `order`
  for (std::uint32_t i = 0; i < order.size(); ++i)
    rank[order[i]] = i;
  std::vector<std::uint32_t> idom(order.size(), none); // by rank
  idom[0] = 0;
  auto intersect = [&](std::uint32_t a, std::uint32_t b) {
    while (a != b) {
      while (a > b)
        a = idom[a];
      while (b > a)
        b = idom[b];
    }
    return a;
  };
  for (bool changed = true; changed;) {
    changed = false;
    for (std::uint32_t i = 1; i < order.size(); ++i) {
      std::uint32_t next = none;
      graph.for_each_predecessor(order[i], [&](NodeIdx p) {
        std::uint32_t r = rank[p];
        if (r == none || idom[r] == none) return;
        next = next == none ? r : intersect(r, next);
      });
      if (next != idom[i]) {
        idom[i] = next;
        changed = true;
      }
    }
  }
  std::vector<std::optional<NodeIdx>> result(graph.node_count());
  for (std::uint32_t i = 0; i < order.size(); ++i)
    result[order[i]] = order[idom[i]];
  return result;
}

} // namespace orvel::utils
