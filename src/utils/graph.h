// A small directed graph with dense node indices. Outgoing and incoming edges
// are listed newest first (the edge added last comes first).
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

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
  std::vector<NodeIdx> successors(NodeIdx n) const { return {out_[n].rbegin(), out_[n].rend()}; }
  // Sources of the incoming edges of `n`, newest first.
  std::vector<NodeIdx> predecessors(NodeIdx n) const { return {in_[n].rbegin(), in_[n].rend()}; }

  template <typename F> void for_each_successor(NodeIdx n, F&& f) const {
    for (auto it = out_[n].rbegin(); it != out_[n].rend(); ++it)
      f(*it);
  }
  template <typename F> void for_each_predecessor(NodeIdx n, F&& f) const {
    for (auto it = in_[n].rbegin(); it != in_[n].rend(); ++it)
      f(*it);
  }

private:
  std::vector<Node> nodes_;
  std::vector<Edge> edges_;
  std::vector<std::vector<NodeIdx>> out_; // in insertion order; read backwards
  std::vector<std::vector<NodeIdx>> in_;
};

// The nodes reachable from `start` in reverse depth-first post-order, walked
// with an explicit stack; successors are pushed in the graph's edge order.
template <typename Graph>
std::vector<NodeIdx> reverse_post_order(const Graph& graph, NodeIdx start) {
  std::vector<bool> discovered(graph.node_count()), finished(graph.node_count());
  std::vector<NodeIdx> stack{start}, order;
  while (!stack.empty()) {
    NodeIdx n = stack.back();
    if (!discovered[n]) {
      discovered[n] = true;
      graph.for_each_successor(n, [&](NodeIdx s) {
        if (!discovered[s]) stack.push_back(s);
      });
    } else {
      stack.pop_back();
      if (!finished[n]) {
        finished[n] = true;
        order.push_back(n);
      }
    }
  }
  return {order.rbegin(), order.rend()};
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
