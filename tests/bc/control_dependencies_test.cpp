#include "bc/taint/control_dependencies.h"
#include "builder.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace orvel::bc::taint {
namespace {

using namespace testing;

// A body from its terminators: each entry is the jump targets of one block
// (none: Return, one: Jump, two: CondJump true, false).
Body body(const std::vector<std::vector<BasicBlockIdx>>& blocks) {
  FunctionBuilder fb("f", {Type::unit(), Type::bool_()}, Type::int_());
  for (std::size_t i = 0; i < blocks.size(); ++i)
    fb.block();
  for (BasicBlockIdx b = 0; b < blocks.size(); ++b) {
    const auto& t = blocks[b];
    if (t.empty()) fb.ret(b, cint(0));
    if (t.size() == 1) fb.jump(b, t[0]);
    if (t.size() == 2) fb.branch(b, op(fb.param(1)), t[0], t[1]);
  }
  return fb.build().body;
}

std::vector<std::vector<BasicBlockIdx>> dependencies(const Body& b) {
  ControlDependencies deps = ControlDependencies::compute(b);
  std::vector<std::vector<BasicBlockIdx>> out;
  for (BasicBlockIdx i = 0; i < b.cfg.node_count(); ++i) {
    const auto& set = deps.dependent_on(i);
    out.emplace_back(set.begin(), set.end());
    std::sort(out.back().begin(), out.back().end());
  }
  return out;
}

TEST(ControlDependencies, Shapes) {
  struct Case {
    const char* name;
    std::vector<std::vector<BasicBlockIdx>> blocks;
    std::vector<std::vector<BasicBlockIdx>> expected;
  };
  std::vector<Case> cases{
      {"straight line", {{1}, {}}, {{}, {}}},
      {"if/else", {{1, 2}, {3}, {3}, {}}, {{}, {0}, {0}, {}}},
      // bb1 is the outer then-branch holding the inner if (bb3, bb4, join bb5);
      // the inner join runs only when the outer branch goes to bb1.
      {"nested if",
       {{1, 2}, {3, 4}, {6}, {5}, {5}, {6}, {}},
       {{}, {0}, {0}, {0, 1}, {0, 1}, {0}, {}}},
      // bb1 tests the condition: true to the body bb2, false to the exit bb3;
      // whether the test runs again depends on the test itself.
      {"while loop", {{1}, {2, 3}, {1}, {}}, {{}, {1}, {1}, {}}},
      // bb3 leaves the loop when bb2's test fails.
      {"break in a loop", {{1}, {2}, {4, 3}, {1}, {}}, {{}, {2}, {2}, {2}, {}}},
      // bb1 never ends: whether the return is reached depends on bb0 too.
      {"loop without break", {{1, 2}, {1}, {}}, {{}, {0}, {0}}},
      // The loop bb1..bb3 never ends; only the branch's own target depends on it.
      {"branch in a loop without break", {{1}, {2, 3}, {3}, {1}}, {{}, {}, {1}, {}}},
      {"branch to itself", {{1}, {1, 2}, {}}, {{}, {1}, {}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(dependencies(body(c.blocks)), c.expected) << c.name;
}

TEST(ControlDependencies, OutOfRangeBlockPanics) {
  Body b = body({{}});
  ControlDependencies deps = ControlDependencies::compute(b);
  EXPECT_DEATH(deps.dependent_on(1), "index out of bounds");
}

} // namespace
} // namespace orvel::bc::taint
