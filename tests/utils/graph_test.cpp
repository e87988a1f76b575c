/*
 * Tests the directed graph: node and edge building, successor and predecessor lists given newest
 * edge first, and reverse post-order from node 0. The reverse post-order cases are checked against
 * fixed expected orders, including cycles, self loops and unreachable nodes.
 */
#include "utils/graph.h"

#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace orvel::utils {
namespace {

TEST(Graph, ReversePostOrder) {
  struct Case {
    const char* name;
    std::uint32_t nodes;
    // Edge order matters. In "later edge explored last", 0→2 is added after 0→1, and the expected
    // order puts 2 before 1.
    std::vector<std::pair<NodeIdx, NodeIdx>> edges; // in the order added
    std::vector<NodeIdx> order;
  } cases[] = {
      {"lone start", 1, {}, {0}},
      {"cycle", 2, {{0, 1}, {1, 0}}, {0, 1}},
      {"diamond", 4, {{0, 1}, {0, 2}, {1, 3}, {2, 3}}, {0, 2, 1, 3}},
      {"unreachable left out", 3, {{0, 1}, {2, 0}}, {0, 1}},
      {"self loop", 2, {{0, 0}, {0, 1}}, {0, 1}},
      {"later edge explored last", 4, {{0, 1}, {0, 2}, {2, 1}, {1, 3}}, {0, 2, 1, 3}},
  };
  for (const Case& c : cases) {
    DiGraph<int> graph;
    for (std::uint32_t i = 0; i < c.nodes; ++i)
      graph.add_node(0);
    for (auto [from, to] : c.edges)
      graph.add_edge(from, to);
    // Only nodes reachable from 0 appear. In "unreachable left out", node 2 only points into 0, so
    // the order is just {0, 1}.
    EXPECT_EQ(reverse_post_order(graph, 0), c.order) << c.name;
  }
}

TEST(Graph, EdgesNewestFirst) {
  DiGraph<int> graph;
  for (int i = 0; i < 3; ++i)
    graph.add_node(i);
  graph.add_edge(0, 1);
  graph.add_edge(0, 2);
  graph.add_edge(2, 1);
  // 0→2 was added after 0→1, so 2 is listed first. For the predecessors of 1, the edge from 2 was
  // added third, so 2 comes before 0.
  EXPECT_EQ(graph.successors(0), (std::vector<NodeIdx>{2, 1}));
  EXPECT_EQ(graph.predecessors(1), (std::vector<NodeIdx>{2, 0}));
}

} // namespace
} // namespace orvel::utils
