/*
 * Tests AndersenAnalysis, a points-to analysis, and the escape analysis built on it, on functions
 * made with FunctionBuilder. The analysis has memory locations for locals, for the fields of
 * parameter objects and for the return value, and names allocations by parameter or by the block
 * and statement that make them. Each test reads these back as text. Escape analysis then sets each
 * allocation statement to Stack or Heap. The cases check that anything reachable from the return
 * value, from a call, from a parameter or from an unknown object stays on the heap, while objects
 * used only inside the function move to the stack.
 */
#include "bc/escape/escape.h"
#include "bc/escape/pointer.h"
#include "builder.h"

#include <gtest/gtest.h>

namespace orvel::bc::escape {
namespace {

using namespace testing;

// Maps each index, in the set's iteration order, to its location's text, so expected vectors list
// names in that order.
std::vector<std::string> memloc_texts(const AndersenAnalysis& a, const utils::BitSet& set) {
  std::vector<std::string> out;
  for (MemLocIdx m : set)
    out.push_back(a.memlocs().value(m).text());
  return out;
}

// Does the same for allocations, for example "bb0[1]" for the allocation made by the second
// statement of bb0.
std::vector<std::string> alloc_texts(const AndersenAnalysis& a, const utils::BitSet& set) {
  std::vector<std::string> out;
  for (AllocationIdx i : set)
    out.push_back(a.allocations().value(i).text());
  return out;
}

TEST(Pointer, NestedTupleParameter) {
  Type inner = Type::tuple({int_, int_});
  FunctionBuilder fb("f", {Type::tuple({int_, inner})}, int_);
  fb.ret(fb.block(), cint(0));
  Function f = fb.build();
  tir::Tcx tcx;
  AndersenAnalysis a = AndersenAnalysis::compute(tcx, f);
  std::vector<std::string> memlocs;
  for (const MemLoc& m : a.memlocs())
    memlocs.push_back(m.text());
  // After the locals x0 and x1 comes a0 for the fields of the parameter's tuple and a1 for the
  // fields of the inner tuple held in a0.1, with ret last.
  EXPECT_EQ(memlocs, (std::vector<std::string>{"x0", "x1", "a0.0 : int", "a0.1 : (int, int)",
                                               "a1.0 : int", "a1.1 : int", "ret"}));
  Place x0 = fb.param(0), x01 = FunctionBuilder::field(x0, 1);
  // The parameter points to one abstract object named after the parameter itself.
  EXPECT_EQ(alloc_texts(a, a.points_to(x0)), (std::vector<std::string>{"abs(x0)"}));
  EXPECT_EQ(memloc_texts(a, a.aliases(x01)), (std::vector<std::string>{"a0.1 : (int, int)"}));
  // The inner tuple gets its own abstract object, named after the place x0.1 with its type.
  EXPECT_EQ(alloc_texts(a, a.points_to(x01)), (std::vector<std::string>{"abs(x0.1@(int, int))"}));
}

TEST(Pointer, CopiesArraysAndClosures) {
  Type pair = Type::tuple({int_, int_});
  FunctionBuilder fb("f", {unit, int_}, int_);
  Place t0 = fb.local(pair), t1 = fb.local(pair), copy = fb.local(pair);
  Place arr = fb.local(Type::array(pair)), clo = fb.local(Type::func({}, int_));
  BasicBlockIdx bb = fb.block();
  fb.assign(bb, t0, alloc(AllocKind::Tuple, {cint(1), cint(2)}));
  fb.assign(bb, t1, alloc(AllocKind::Tuple, {cint(3), cint(4)}));
  // Copying a tuple copies the reference, so copy points to t0's allocation, bb0[0], and nothing
  // new is made.
  fb.assign(bb, copy, use(op(t0)));
  fb.assign(bb, arr, alloc(AllocKind::Array, {op(t0), op(t1)}));
  fb.assign(bb, clo, closure("g", {op(t1)}));
  fb.ret(bb, cint(0));
  Function f = fb.build();
  tir::Tcx tcx;
  AndersenAnalysis a = AndersenAnalysis::compute(tcx, f);
  EXPECT_EQ(alloc_texts(a, a.points_to(copy)), (std::vector<std::string>{"bb0[0]"}));
  // Indexing with the int parameter, whose value is unknown, gives the targets of every element,
  // t0's and t1's.
  EXPECT_EQ(alloc_texts(a, a.points_to(FunctionBuilder::index(arr, op(fb.param(1))))),
            (std::vector<std::string>{"bb0[0]", "bb0[1]"}));
  // The closure's capture t1 is followed, so bb0[1] is reached; the closure itself is not listed
  // as an allocation.
  EXPECT_EQ(alloc_texts(a, a.transitive_points_to(clo)), (std::vector<std::string>{"bb0[1]"}));
}

TEST(Pointer, CallRelatesEquivalentSubPlaces) {
  Type single = Type::tuple({int_});
  Type both = Type::tuple({single, single});
  FunctionBuilder fb("f", {unit, both, Type::func({both}, single)}, int_);
  Place x = fb.param(1), r = fb.local(single);
  Place first = fb.local(single), second = fb.local(single), made = fb.local(both);
  Place s = fb.local(single);
  BasicBlockIdx bb = fb.block();
  fb.assign(bb, first, alloc(AllocKind::Tuple, {cint(1)}));
  fb.assign(bb, second, alloc(AllocKind::Tuple, {cint(2)}));
  fb.assign(bb, made, alloc(AllocKind::Tuple, {op(first), op(second)}));
  // Both calls go to the unknown function in parameter 2, first with x, then with made, so the
  // callee may move objects between fields of equal type and return any of them.
  fb.assign(bb, r, call(op(fb.param(2)), {op(x)}));
  fb.assign(bb, s, call(op(fb.param(2)), {op(made)}));
  fb.ret(bb, cint(0));
  Function f = fb.build();
  tir::Tcx tcx;
  AndersenAnalysis a = AndersenAnalysis::compute(tcx, f);
  // The parameter objects: one for x1 itself, one for both its fields, which
  // have one type.
  EXPECT_EQ(alloc_texts(a, a.points_to(x)), (std::vector<std::string>{"abs(x1)"}));
  auto x0 = FunctionBuilder::field(x, 0), x1 = FunctionBuilder::field(x, 1);
  EXPECT_EQ(alloc_texts(a, a.points_to(x0)), (std::vector<std::string>{"abs(x1.0@(int))"}));
  EXPECT_EQ(a.points_to(x1), a.points_to(x0));
  // Objects made here: after the call either field may hold either.
  auto m0 = FunctionBuilder::field(made, 0), m1 = FunctionBuilder::field(made, 1);
  EXPECT_EQ(alloc_texts(a, a.points_to(m0)), (std::vector<std::string>{"bb0[0]", "bb0[1]"}));
  EXPECT_EQ(a.points_to(m1), a.points_to(m0));
  // The result: what the arguments reach, and the object the call may make.
  utils::BitSet result = a.points_to(x0);
  // The object the call may make is keyed by the result place r and the size of single's type.
  result.insert(a.allocations().index({AllocationLoc{r}, AllocationSize::from_type(tcx, single)}));
  EXPECT_EQ(a.points_to(r), result);
  // s gets the two objects reachable from made plus one its own call may make, three in all.
  EXPECT_EQ(a.points_to(s).count(), 3u);
}

// Runs escape analysis; the AllocLoc of each allocation statement in bb0.
std::vector<AllocLoc> placed(Function& f) {
  tir::Tcx tcx;
  // Registers struct S with one int field, which the struct cases below allocate.
  tcx.globals.structs[Symbol::new_("S")] = {Type::tuple({int_})};
  escape_analysis(tcx, f);
  std::vector<AllocLoc> out;
  for (const Statement& s : f.body.data(0).statements)
    if (const auto* a = std::get_if<Rvalue::Alloc>(&s.rvalue.kind)) out.push_back(a->loc);
  return out;
}

using enum AllocLoc;

TEST(Escape, LocalTupleMovesToTheStackOnce) {
  Type pair = Type::tuple({int_, int_});
  FunctionBuilder fb("f", {unit}, int_);
  Place t = fb.local(pair), v = fb.local(int_);
  BasicBlockIdx bb = fb.block();
  fb.assign(bb, t, alloc(AllocKind::Tuple, {cint(1), cint(2)}));
  fb.assign(bb, v, use(op(FunctionBuilder::field(t, 0))));
  fb.ret(bb, op(v));
  Function f = fb.build();
  tir::Tcx tcx;
  // The first run moves the tuple to the stack and reports a change; the second finds nothing left
  // to change.
  EXPECT_TRUE(escape_analysis(tcx, f));
  EXPECT_FALSE(escape_analysis(tcx, f));
  EXPECT_EQ(placed(f), (std::vector<AllocLoc>{Stack}));
}

// Each case builds `inner` (a one-field tuple), then an outer value from it,
// then ends as `finish` says; the expected places of inner and outer.
TEST(Escape, ObjectsReachableFromOutsideStayOnTheHeap) {
  Type single = Type::tuple({int_});
  Type wrap = Type::tuple({single});
  Type s = Type::struct_(Symbol::new_("S"));
  Type shape = Type::interface(Symbol::new_("Shape"));
  struct Case {
    const char* name;
    std::function<Function()> build;
    std::vector<AllocLoc> expected;
  };
  std::vector<Case> cases{
      {"returned through a tuple field",
       [&] {
         FunctionBuilder fb("f", {unit}, wrap);
         Place in = fb.local(single), out = fb.local(wrap);
         BasicBlockIdx bb = fb.block();
         fb.assign(bb, in, alloc(AllocKind::Tuple, {cint(1)}));
         fb.assign(bb, out, alloc(AllocKind::Tuple, {op(in)}));
         fb.ret(bb, op(out));
         return fb.build();
       },
       {Heap, Heap}},
      {"passed to a call inside an array",
       [&] {
         // The array holding in goes to an unknown function, so both the array and in stay on the
         // heap.
         FunctionBuilder fb("f", {unit, Type::func({Type::array(single)}, unit)}, unit);
         Place in = fb.local(single), out = fb.local(Type::array(single)), r = fb.local(unit);
         BasicBlockIdx bb = fb.block();
         fb.assign(bb, in, alloc(AllocKind::Tuple, {cint(1)}));
         fb.assign(bb, out, alloc(AllocKind::Array, {op(in)}));
         fb.assign(bb, r, call(op(fb.param(1)), {op(out)}));
         fb.ret(bb, op(r));
         return fb.build();
       },
       {Heap, Heap}},
      {"stored into a struct that is returned",
       [&] {
         FunctionBuilder fb("f", {unit}, s);
         Place in = fb.local(single), out = fb.local(s);
         BasicBlockIdx bb = fb.block();
         fb.assign(bb, in, alloc(AllocKind::Tuple, {cint(1)}));
         // The struct holds in and is returned, so both stay on the heap.
         fb.assign(bb, out, alloc(AllocKind::Struct, {op(in)}));
         fb.ret(bb, op(out));
         return fb.build();
       },
       {Heap, Heap}},
      {"cast to an interface that is returned",
       [&] {
         FunctionBuilder fb("f", {unit}, shape);
         Place in = fb.local(single), out = fb.local(s), i = fb.local(shape);
         BasicBlockIdx bb = fb.block();
         fb.assign(bb, in, alloc(AllocKind::Tuple, {cint(1)}));
         fb.assign(bb, out, alloc(AllocKind::Struct, {op(in)}));
         // The cast keeps the struct, and through it in, reachable from the returned interface
         // value.
         fb.assign(bb, i, {Rvalue::Cast{op(out), shape}});
         fb.ret(bb, op(i));
         return fb.build();
       },
       {Heap, Heap}},
      {"written into a parameter's object",
       [&] {
         FunctionBuilder fb("f", {unit, wrap}, unit);
         Place in = fb.local(single), u = fb.local(unit);
         BasicBlockIdx bb = fb.block();
         fb.assign(bb, in, alloc(AllocKind::Tuple, {cint(1)}));
         // The caller can reach the parameter's object, so storing in into its field keeps in on
         // the heap; the empty tuple u is returned, so it stays on the heap as well.
         fb.assign(bb, FunctionBuilder::field(fb.param(1), 0), use(op(in)));
         fb.assign(bb, u, alloc(AllocKind::Tuple, {}));
         fb.ret(bb, op(u));
         return fb.build();
       },
       {Heap, Heap}},
      {"allocated into a field of an object the analysis does not know",
       [&] {
         FunctionBuilder fb("f", {unit, Type::func({}, wrap)}, wrap);
         Place out = fb.local(wrap);
         BasicBlockIdx bb = fb.block();
         fb.assign(bb, out, call(op(fb.param(1)), {}));
         // The only allocation is stored into a field of whatever the call returned, which the
         // analysis cannot see into, and that object is returned.
         fb.assign(bb, FunctionBuilder::field(out, 0), alloc(AllocKind::Tuple, {cint(1)}));
         fb.ret(bb, op(out));
         return fb.build();
       },
       {Heap}},
      {"captured by a closure held in a returned tuple",
       [&] {
         Type fn = Type::func({}, int_);
         FunctionBuilder fb("f", {unit}, Type::tuple({fn}));
         Place in = fb.local(single), mid = fb.local(wrap), clo = fb.local(fn);
         Place out = fb.local(Type::tuple({fn}));
         BasicBlockIdx bb = fb.block();
         fb.assign(bb, in, alloc(AllocKind::Tuple, {cint(1)}));
         fb.assign(bb, mid, alloc(AllocKind::Tuple, {op(in)}));
         // mid, and in through it, escape with the closure inside the returned tuple; the closure
         // is not an Alloc, so the three entries are in, mid and out.
         fb.assign(bb, clo, closure("g", {op(mid)}));
         fb.assign(bb, out, alloc(AllocKind::Tuple, {op(clo)}));
         fb.ret(bb, op(out));
         return fb.build();
       },
       {Heap, Heap, Heap}},
      {"kept inside the function",
       [&] {
         FunctionBuilder fb("f", {unit}, int_);
         Place in = fb.local(single), out = fb.local(wrap), v = fb.local(single);
         BasicBlockIdx bb = fb.block();
         fb.assign(bb, in, alloc(AllocKind::Tuple, {cint(1)}));
         fb.assign(bb, out, alloc(AllocKind::Tuple, {op(in)}));
         // v gets only a copy of the pointer to in and is never returned, so both tuples can live
         // on the stack.
         fb.assign(bb, v, use(op(FunctionBuilder::field(out, 0))));
         fb.ret(bb, cint(0));
         return fb.build();
       },
       {Stack, Stack}},
  };
  for (auto& c : cases) {
    // Each case's lambda builds its function anew, so escape analysis sees an unchanged function.
    Function f = c.build();
    EXPECT_EQ(placed(f), c.expected) << c.name;
  }
}

} // namespace
} // namespace orvel::bc::escape
