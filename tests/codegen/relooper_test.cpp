/*
 * Checks that Relooper turns small control-flow graphs into the expected structured WebAssembly
 * bytes. Each Shape lists one terminator per block; cfg_of turns that list into a WasmCfg whose
 * block i carries a marker of its own index, and the Shape's lambda spells the expected output
 * through Expected, which appends those same block bytes between block, loop, if and br
 * instructions. EmitsStructuredCode compares the bytes, OutputValidates compiles each result as a
 * function body, and BrokenInvariantsPanic checks that an unreachable block and an irreducible
 * loop end the process.
 */
#include "codegen/relooper.h"

#include "wasm/engine.h"
#include "wasm/module.h"

#include <functional>
#include <gtest/gtest.h>

namespace orvel::rt {
namespace {

using utils::NodeIdx;
using Terminator = WasmTerminator;

// Jump has one successor, CondJump a then and an else successor, Return none; cfg_of turns each
// into that many edges.
Terminator jump(NodeIdx target) {
  return {Terminator::Jump{target}};
}
Terminator cond(NodeIdx then_, NodeIdx else_) {
  return {Terminator::CondJump{then_, else_}};
}
Terminator ret() {
  return {Terminator::Return{}};
}

// Block i gets the marker `i32.const i; drop`, then the i32 its terminator
// consumes (a condition or the returned value), and one edge per target.
WasmCfg cfg_of(const std::vector<Terminator>& terminators) {
  WasmCfg cfg;
  // All nodes are added before any edge, so a forward edge such as 0 -> 3 in the diamond names a
  // node that already exists; the tests rely on terminator i becoming node i.
  for (NodeIdx i = 0; i < terminators.size(); ++i) {
    wasm::Sink code;
    code.i32_const(static_cast<std::int32_t>(i));
    code.drop();
    // The constant 1 feeds the condition or the returned value, so each block leaves exactly the
    // i32 its terminator consumes.
    if (!std::holds_alternative<Terminator::Jump>(terminators[i].kind)) code.i32_const(1);
    cfg.add_node({code.bytes(), terminators[i]});
  }
  for (NodeIdx i = 0; i < terminators.size(); ++i) {
    if (const auto* j = std::get_if<Terminator::Jump>(&terminators[i].kind))
      cfg.add_edge(i, j->target);
    if (const auto* c = std::get_if<Terminator::CondJump>(&terminators[i].kind)) {
      cfg.add_edge(i, c->then_);
      cfg.add_edge(i, c->else_);
    }
  }
  return cfg;
}

constexpr wasm::BlockType none = std::nullopt;
constexpr wasm::BlockType i32 = wasm::ValType::i32();

// The expected output, written with the code of the graph's blocks.
struct Expected {
  const WasmCfg& cfg;
  wasm::Sink sink;
  Expected& code(NodeIdx n) { return sink.append(cfg[n].code), *this; }
  Expected& block(wasm::BlockType t) { return sink.block(t), *this; }
  Expected& loop(wasm::BlockType t) { return sink.loop(t), *this; }
  Expected& if_(wasm::BlockType t) { return sink.if_(t), *this; }
  Expected& else_() { return sink.else_(), *this; }
  Expected& end() { return sink.end(), *this; }
  Expected& br(std::uint32_t depth) { return sink.br(depth), *this; }
  Expected& return_() { return sink.return_(), *this; }
};

struct Shape {
  const char* name;
  std::vector<Terminator> blocks;
  std::function<void(Expected&)> expected;
};

std::vector<std::uint8_t> reloop(const WasmCfg& cfg) {
  wasm::Sink sink;
  // Block 0 is the entry, and i32 matches the () -> i32 function that OutputValidates wraps the
  // bytes in.
  Relooper(cfg, sink).do_tree(i32, 0);
  return sink.bytes();
}

const std::vector<Shape>& shapes() {
  static const std::vector<Shape> all = {
      {"single_return", {ret()}, [](Expected& x) { x.code(0).return_(); }},
      {"if_with_returning_arms",
       {cond(1, 2), ret(), ret()},
       [](Expected& x) { x.code(0).if_(i32).code(1).return_().else_().code(2).return_().end(); }},
      {"diamond",
       {cond(1, 2), jump(3), jump(3), ret()},
       [](Expected& x) {
         // Block 3 is reached from both arms, so it follows an outer block; br 1 inside the if
         // leaves that block and falls into code 3.
         x.block(none).code(0);
         x.if_(none).code(1).br(1).else_().code(2).br(1).end();
         x.end().code(3).return_();
       }},
      // Header 1, back edge from 2, exit to 3.
      {"loop",
       {jump(1), cond(2, 3), jump(1), ret()},
       [](Expected& x) {
         // Block 0 sits in its own block and br 0 falls through to the loop; inside the if, br 1
         // targets the loop and reruns header 1, while the exit arm returns.
         x.block(none).code(0).br(0).end();
         x.loop(i32).code(1);
         x.if_(i32).code(2).br(1).else_().code(3).return_().end();
         x.end();
       }},
      {"endless_self_loop",
       {jump(1), jump(1)},
       [](Expected& x) { x.block(none).code(0).br(0).end().loop(i32).code(1).br(0).end(); }},
      // Blocks 5 and 7 are merge children of 0 numbered 5 and 7 (block 4 is
      // number 6); block 6 branches to both from inside the inner `block`.
      {"two_merge_children",
       {cond(1, 2), jump(3), jump(6), jump(5), jump(7), jump(4), cond(5, 7), ret()},
       [](Expected& x) {
         x.block(none).block(none).code(0);
         x.if_(none).code(1).code(3).br(1);
         // Inside the nested if, depth 2 is the inner block, whose end leads to 5, and depth 3 the
         // outer block, whose end leads to 7.
         x.else_().code(2).code(6).if_(none).br(2).else_().br(3).end();
         x.end();
         // Block 5 jumps to 4 and 4 to 7, so 4 is emitted right after 5 and br 0 leaves the outer
         // block to reach 7.
         x.end().code(5).code(4).br(0);
         x.end().code(7).return_();
       }},
  };
  return all;
}

TEST(Relooper, EmitsStructuredCode) {
  for (const Shape& shape : shapes()) {
    WasmCfg cfg = cfg_of(shape.blocks);
    Expected expected{cfg, {}};
    shape.expected(expected);
    EXPECT_EQ(reloop(cfg), expected.sink.bytes()) << shape.name;
  }
}

TEST(Relooper, MergeChildrenAreNumberedAsDescribed) {
  WasmCfg cfg = cfg_of(shapes().back().blocks);
  // Positions in this order are the numbers the shape's comment relies on: 5 sits at position 5
  // counting from 0, 4 at position 6 and 7 at position 7.
  std::vector<NodeIdx> order = utils::reverse_post_order(cfg, 0);
  EXPECT_EQ(order, (std::vector<NodeIdx>{0, 2, 6, 1, 3, 5, 4, 7}));
}

// The output, closed by `end`, is the body of a function () -> i32.
TEST(Relooper, OutputValidates) {
  for (const Shape& shape : shapes()) {
    wasm::Sink body;
    body.append(reloop(cfg_of(shape.blocks)));
    body.end();
    wasm::Encoder e;
    std::vector<wasm::ValType> results{wasm::ValType::i32()};
    e.function(e.func_type({}, results), {}, body.bytes());
    wasm::Engine engine;
    auto module = wasm::Module::compile(engine, e.finish());
    // gtest evaluates the streamed message only on failure, so error() is read only when no module
    // was compiled.
    EXPECT_TRUE(module.has_value()) << shape.name << ": " << module.error().message;
  }
}

TEST(Relooper, BrokenInvariantsPanic) {
  // Block 1 is unreachable.
  WasmCfg unreachable = cfg_of({ret(), ret()});
  // EXPECT_EXIT runs the call in a child process and matches both its exit code and its stderr
  // text.
  EXPECT_EXIT(reloop(unreachable), testing::ExitedWithCode(101), "no entry found for key");
  // An irreducible loop entered at 1 and at 2: the back edge 2 -> 1 has no
  // enclosing `loop`.
  WasmCfg irreducible = cfg_of({cond(1, 2), jump(2), jump(1)});
  EXPECT_EXIT(reloop(irreducible), testing::ExitedWithCode(101), "no enclosing construct");
}

} // namespace
} // namespace orvel::rt
