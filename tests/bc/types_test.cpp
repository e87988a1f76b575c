/*
 * Unit tests for the bytecode data types. They cover Body's block order, the locations that follow
 * and precede a given location, and the location domain and its rebuilding. They also cover Place
 * interning and conflict rules, the order of Rvalue::places, Terminator::remap, exact annotation
 * matching and VisitMut rewriting. Small helpers build int-typed locals, constant operands and
 * blocks filled with dummy assignments. diamond() builds the four-block graph shared by the first
 * two Body tests.
 */
#include "bc/types.h"
#include "bc/visit.h"

#include <gtest/gtest.h>

#include <limits>

namespace orvel::bc {
namespace {

Place local(LocalIdx l) {
  // An unprojected place of type int for the given local.
  return Place::new_(l, {}, Type::int_());
}
Operand int_op(std::int32_t v) {
  return Operand::constant(ast::Const{v});
}
Statement assign(Place place, Operand op) {
  return {place, Rvalue{op}, {}};
}
BasicBlock block(std::size_t statements, Terminator::Kind kind) {
  // A block of `statements` copies of `x0 = 0`, ending in the given terminator.
  return {std::vector<Statement>(statements, assign(local(0), int_op(0))), {kind, {}}};
}

// bb0 (1 statement): if x0 { jump bb1 } else { jump bb2 }; bb1 and bb2 jump
// to bb3 (no statements), which returns.
Body diamond() {
  Cfg cfg;
  cfg.add_node(block(1, Terminator::CondJump{Operand::place(local(0)), 1, 2}));
  cfg.add_node(block(2, Terminator::Jump{3}));
  cfg.add_node(block(0, Terminator::Jump{3}));
  cfg.add_node(block(0, Terminator::Return{int_op(0)}));
  // Edges are added apart from the terminators' targets. (0,2) is added after (0,1).
  for (auto [s, t] :
       std::vector<std::pair<BasicBlockIdx, BasicBlockIdx>>{{0, 1}, {0, 2}, {1, 3}, {2, 3}})
    cfg.add_edge(s, t);
  return Body::new_(std::move(cfg));
}

// Copies a LocationList into a vector so EXPECT_EQ can compare and print it.
std::vector<Location> list(const LocationList& l) {
  return {l.begin(), l.end()};
}

TEST(Body, SuccessorsAndPredecessorsFollowNewestEdgeFirst) {
  Body body = diamond();
  // bb2 comes before bb1 because the newer edge out of bb0 is followed first.
  EXPECT_EQ(body.block_order, (std::vector<BasicBlockIdx>{0, 2, 1, 3}));
  struct Case {
    Location at;
    std::vector<Location> successors, predecessors;
  };
  // A Location is {block, instr}, and instr equal to the block's statement count is its
  // terminator. For example, {0,1} is bb0's terminator, whose successors are bb2's then bb1's
  // first location. bb3's predecessors are {2,0} (bb2 has no statements) and {1,2} (bb1's
  // terminator after 2 statements).
  std::vector<Case> cases{
      {{0, 0}, {{0, 1}}, {}},       {{0, 1}, {{2, 0}, {1, 0}}, {{0, 0}}},
      {{1, 0}, {{1, 1}}, {{0, 1}}}, {{1, 2}, {{3, 0}}, {{1, 1}}},
      {{2, 0}, {{3, 0}}, {{0, 1}}}, {{3, 0}, {}, {{2, 0}, {1, 2}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(list(body.successors(c.at)), c.successors) << c.at.debug();
    EXPECT_EQ(list(body.predecessors(c.at)), c.predecessors) << c.at.debug();
  }
}

TEST(Body, LocationDomainAndRegeneration) {
  Body body = diamond();
  const auto& locations = *body.locations;
  // 3 statements in total plus one terminator for each of the 4 blocks.
  EXPECT_EQ(locations.size(), 3u + 4u);
  // Indices follow block_order. bb0 takes 0–1, bb2 takes 2, bb1 takes 3–5, so {1,2} is 5 and bb3's
  // {3,0} is 6.
  EXPECT_EQ(locations.index(Location{1, 2}), 5u);
  EXPECT_EQ(locations.index(Location{3, 0}), 6u);
  // Keeps the old shared domain, to show that regenerating builds a new table instead of changing
  // the old one.
  auto old = body.locations;
  // bb1 drops to one statement, so its terminator becomes {1,1} and bb3 moves from 6 to 5.
  body.data_mut(1).statements.pop_back();
  body.regenerate_domain();
  EXPECT_EQ(body.locations->size(), 6u);
  EXPECT_EQ(body.locations->index(Location{3, 0}), 5u);
  EXPECT_EQ(old->size(), 7u);
  EXPECT_EQ(body.block_order, (std::vector<BasicBlockIdx>{0, 2, 1, 3}));
  EXPECT_TRUE(std::holds_alternative<const Terminator*>(body.instr(Location{1, 1})));
  // {1,2} is now past bb1's terminator, so both instr and index abort.
  EXPECT_DEATH(body.instr(Location{1, 2}), "beyond the terminator");
  EXPECT_DEATH(body.locations->index(Location{1, 2}), "no entry found for key");
  // The panic names the key and the table.
  EXPECT_DEATH(body.locations->index(Location{1, 2}),
               "key Location \\{ block: 1, instr: 2 \\} in the location domain");
}

TEST(Place, InternedAndConflicts) {
  Type pair = Type::tuple({Type::int_(), Type::int_()});
  Place x = Place::new_(0, {}, pair);
  Place x0 = x.extend_projection({ProjectionElem::field(0, Type::int_())}, Type::int_());
  Place x1 = x.extend_projection({ProjectionElem::field(1, Type::int_())}, Type::int_());
  Place y = Place::new_(1, {}, pair);
  // A place built through extend_projection equals one built directly with the same projection.
  EXPECT_EQ(x0, Place::new_(0, {ProjectionElem::field(0, Type::int_())}, Type::int_()));
  struct Case {
    Place a, b;
    bool conflicts;
  };
  // conflicts is one-way. x conflicts with its field x0, but x0 does not conflict with x. Sibling
  // fields and different locals never conflict, and a place conflicts with itself.
  for (const auto& c : std::vector<Case>{
           {x, x0, true}, {x0, x, false}, {x0, x1, false}, {x, y, false}, {x0, x0, true}})
    EXPECT_EQ(c.a.conflicts(c.b), c.conflicts) << c.a.debug() << " vs " << c.b.debug();
}

TEST(Place, FloatIndicesInternByValue) {
  float nan = std::numeric_limits<float>::quiet_NaN();
  auto at = [](float f) {
    return Place::new_(
        0, {ProjectionElem::array_index(Operand::constant(ast::Const{f}), Type::int_())},
        Type::int_());
  };
  // Float index constants compare by value. 0.0 and -0.0 give the same place, and so do NaN and
  // -NaN, while 1.0 and 2.0 differ.
  EXPECT_EQ(at(0.0f), at(-0.0f));
  EXPECT_EQ(at(nan), at(-nan));
  EXPECT_FALSE(at(1.0f) == at(2.0f));
}

TEST(Rvalue, PlacesInOperandOrder) {
  Type arr = Type::array(Type::int_());
  Place x = Place::new_(0, {}, arr);
  Place i = local(1);
  Place xi = x.extend_projection({ProjectionElem::array_index(Operand::place(i), Type::int_())},
                                 Type::int_());
  struct Case {
    Rvalue rvalue;
    std::vector<Place> places;
  };
  // places() lists places in operand order and includes places used inside projections. xi yields
  // itself and then its index i, and the Copy alloc yields i, then xi, then xi's index i again.
  std::vector<Case> cases{
      {Rvalue{Rvalue::Binop{ast::Binop::Add, Operand::place(i), Operand::place(i)}}, {i, i}},
      {Rvalue{Operand::place(xi)}, {xi, i}},
      {Rvalue{Rvalue::Call{Operand::place(x), {int_op(1), Operand::place(i)}}}, {x, i}},
      {Rvalue{Rvalue::Alloc{AllocKind::Array, AllocLoc::Heap,
                            AllocArgs{AllocArgs::Copy{Operand::place(i), Operand::place(xi)}}}},
       {i, xi, i}},
      {Rvalue::unit(), {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.rvalue.places(), c.places);
}

TEST(Terminator, RemapTargets) {
  Terminator t{Terminator::CondJump{int_op(1), 3, 5}, {}};
  // Every target must have a key in the table. Here 3 becomes 1 and 5 becomes 2.
  t.remap({{3, 1}, {5, 2}});
  auto cond = std::get<Terminator::CondJump>(t.kind);
  EXPECT_EQ(std::pair(cond.true_, cond.false_), std::pair(1u, 2u));
  // After the first remap the targets are 1 and 2, and the table has no key 2, so it aborts naming
  // block 2.
  EXPECT_DEATH(t.remap({{1, 0}}), "no entry found for key");
  EXPECT_DEATH(t.remap({{1, 0}}), "key block 2 in the remap table");
}

TEST(Function, AnnotationsMatchExactly) {
  struct Case {
    std::vector<std::string> names;
    bool jit, secure;
  };
  // Matching is exact and case-sensitive: "JIT" and "jitter" do not set jit, and "secure" among
  // other names sets secure.
  for (const auto& c : std::vector<Case>{{{"jit"}, true, false},
                                         {{"JIT", "jitter"}, false, false},
                                         {{"x", "secure"}, false, true}}) {
    Function f;
    for (const auto& name : c.names)
      f.annots.push_back({name});
    EXPECT_EQ(f.jit(), c.jit);
    EXPECT_EQ(f.secure(), c.secure);
  }
}

// Replaces every place operand x1 by the constant 7.
struct ReplaceX1 : VisitMut<ReplaceX1> {
  // Called for each operand the visitor reaches. This test shows it reaches operands in place
  // projections, rvalues and terminators.
  void visit_operand(Operand& op, Location) {
    if (op.as_place() && *op.as_place() == local(1)) op = int_op(7);
  }
};

TEST(VisitMut, RewritesTargetIndicesAndOperands) {
  Type arr = Type::array(Type::int_());
  Place target = Place::new_(
      0, {ProjectionElem::array_index(Operand::place(local(1)), Type::int_())}, Type::int_());
  Cfg cfg;
  cfg.add_node(BasicBlock{{{target, Rvalue{Operand::place(local(1))}, {}}},
                          {Terminator::Return{Operand::place(local(1))}, {}}});
  Function f;
  f.body = Body::new_(std::move(cfg));
  // One call rewrites the target's index operand, the assigned operand and the return operand.
  ReplaceX1{}.visit_function(f);
  const Statement& s = f.body.data(0).statements[0];
  EXPECT_EQ(s.place,
            Place::new_(0, {ProjectionElem::array_index(int_op(7), Type::int_())}, Type::int_()));
  EXPECT_EQ(std::get<Operand>(s.rvalue.kind), int_op(7));
  EXPECT_EQ(*f.body.data(0).terminator.operand(), int_op(7));
  (void)arr;
}

} // namespace
} // namespace orvel::bc
