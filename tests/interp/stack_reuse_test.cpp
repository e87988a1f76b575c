/*
 * Builds a loop function that runs three rounds and allocates a stack pair on each round, then
 * lets each case choose what the body does with that pair. It asks reusable_allocs whether that
 * stack allocation may be reused from round to round. The pair is reusable when its handle is only
 * read through a field, or when it is copied into a local that is overwritten before it is read
 * again. It is not reusable when it is compared, when a copy is still live when the next round
 * starts, or when it is stored inside another tuple.
 */
#include "bc/escape/reuse.h"

#include <functional>

#include <gtest/gtest.h>

#include "rt_builder.h"

namespace orvel::rt {
namespace {

using namespace testing;
using ast::Binop;

// Wraps alloc for a tuple placed on the stack, so the loop's pair and the case that nests one
// tuple in another allocate the same way.
bc::Rvalue stack_tuple(std::vector<bc::Operand> ops) {
  return alloc(bc::AllocKind::Tuple, bc::AllocLoc::Stack, std::move(ops));
}

// A loop of three rounds whose body allocates a stack pair `t` first, then
// runs `rest` (given t, a second local `other` of the same type and the body
// block) before counting the round.
bc::Function loop(const std::function<void(FunctionBuilder&, bc::Place t, bc::Place other,
                                           bc::BasicBlockIdx body)>& rest) {
  FunctionBuilder f("main", {}, Type::int_());
  Type pair = Type::tuple({Type::int_(), Type::int_()});
  auto i = f.local(Type::int_()), c = f.local(Type::bool_());
  auto t = f.local(pair), other = f.local(pair);
  auto head = f.block(), body = f.block(), exit = f.block();
  // `other` gets its own stack pair before the loop starts, so a case that reads `other` first on
  // round one still reads an initialised pair.
  f.assign(i, {int_(0)}).assign(other, stack_tuple({int_(0), int_(0)})).jump(head);
  f.assign(c, binop(Binop::Lt, op(i), int_(3)), head).branch(op(c), body, exit, head);
  // The test reads the verdict for this allocation as reusable[2][0], the first statement of the
  // body block, so it must stay the first statement that `rest` follows.
  f.assign(t, stack_tuple({op(i), op(i)}), body);
  rest(f, t, other, body);
  f.assign(i, binop(Binop::Add, op(i), int_(1)), body).jump(head, body);
  f.ret(int_(0), exit);
  return f.finish();
}

// Reads field 0 of the pair, so the pair is used without its handle being copied anywhere.
bc::Place first(bc::Place p) {
  return p.extend_projection({bc::ProjectionElem::field(0, Type::int_())}, Type::int_());
}

TEST(StackReuse, AnEntryIsReusedOnlyWhenNoCopyOfItsHandleIsLive) {
  struct Case {
    const char* name;
    std::function<void(FunctionBuilder&, bc::Place, bc::Place, bc::BasicBlockIdx)> rest;
    bool reused;
  };
  Case cases[] = {
      {"read through a field",
       [](auto& f, auto t, auto, auto b) { f.assign(f.local(Type::int_()), {op(first(t))}, b); },
       true},
      {"copied, the copy dead",
       [](auto& f, auto t, auto other, auto b) {
         // `other` is overwritten and read within the same round, so the copy of t is dead by the
         // time the loop jumps back to head.
         f.assign(other, {op(t)}, b).assign(f.local(Type::int_()), {op(first(other))}, b);
       },
       true},
      {"copied into a local read next round",
       [](auto& f, auto t, auto other, auto b) {
         // `other` is read before t is copied into it, so the copy made in one round is still live
         // when the next round reads it.
         f.assign(f.local(Type::int_()), {op(first(other))}, b).assign(other, {op(t)}, b);
       },
       false},
      {"compared",
       [](auto& f, auto t, auto other, auto b) {
         // The comparison takes the pair handle itself as an operand, not a field of it.
         f.assign(f.local(Type::bool_()), binop(Binop::Eq, op(t), op(other)), b);
       },
       false},
      {"stored into another tuple",
       [](auto& f, auto t, auto, auto b) {
         // The outer tuple has one field of t's type, so storing t in it keeps t's handle inside
         // another allocation.
         auto outer = f.local(Type::tuple({t.ty()}));
         f.assign(outer, stack_tuple({op(t)}), b);
       },
       false},
  };
  for (const auto& c : cases) {
    auto function = loop(c.rest);
    auto reusable = bc::escape::reusable_allocs(function, bc::AllocLoc::Stack);
    // The result is indexed by block and then by statement, and `name` identifies a failing case.
    EXPECT_EQ(reusable[2][0], c.reused) << c.name;
  }
}

} // namespace
} // namespace orvel::rt
