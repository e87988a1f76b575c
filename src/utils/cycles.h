// The strongly connected components of a directed graph, and which nodes lie
// on a cycle: the members of components of more than one node, and nodes
// with an edge to themselves. Tarjan's algorithm walked by an explicit stack.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "utils/graph.h"

namespace orvel::utils {

struct Components {
  std::vector<std::uint32_t> of; // by node: its component, numbered from 0
  std::vector<bool> cyclic;      // by node: on a cycle
};

template <typename Graph> Components strongly_connected_components(const Graph& graph) {
  const std::uint32_t n = graph.node_count();
  std::vector<std::vector<NodeIdx>> out(n);
  Components result{std::vector<std::uint32_t>(n), std::vector<bool>(n)};
  std::vector<bool>& cyclic = result.cyclic;
  std::uint32_t components = 0;
  for (NodeIdx v = 0; v < n; ++v)
    graph.for_each_successor(v, [&](NodeIdx w) {
      out[v].push_back(w);
      if (w == v) cyclic[v] = true;
    });

  constexpr std::uint32_t unvisited = UINT32_MAX;
  std::vector<std::uint32_t> index(n, unvisited), low(n);
  std::vector<bool> on_stack(n);
  std::vector<NodeIdx> stack;
  std::uint32_t counter = 0;
  for (NodeIdx root = 0; root < n; ++root) {
    if (index[root] != unvisited) continue;
    std::vector<std::pair<NodeIdx, std::size_t>> walk{{root, 0}}; // node, next edge
    index[root] = low[root] = counter++;
    stack.push_back(root);
    on_stack[root] = true;
    while (!walk.empty()) {
      auto& [v, edge] = walk.back();
      if (edge < out[v].size()) {
        NodeIdx w = out[v][edge++];
        if (index[w] == unvisited) {
          index[w] = low[w] = counter++;
          stack.push_back(w);
          on_stack[w] = true;
          walk.emplace_back(w, 0);
        } else if (on_stack[w]) {
          low[v] = std::min(low[v], index[w]);
        }
        continue;
      }
      NodeIdx done = v;
      walk.pop_back();
      if (!walk.empty()) low[walk.back().first] = std::min(low[walk.back().first], low[done]);
      if (low[done] != index[done]) continue;
      std::vector<NodeIdx> component;
      NodeIdx w;
      do {
        w = stack.back();
        stack.pop_back();
        on_stack[w] = false;
        component.push_back(w);
      } while (w != done);
      for (NodeIdx c : component) {
        result.of[c] = components;
        if (component.size() > 1) cyclic[c] = true;
      }
      ++components;
    }
  }
  return result;
}

template <typename Graph> std::vector<bool> on_cycles(const Graph& graph) {
  return strongly_connected_components(graph).cyclic;
}

} // namespace orvel::utils
