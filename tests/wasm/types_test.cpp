/*
 * Tests the engine's type table. Struct, array and function types are made canonical, so
 * structurally equal definitions give the same entry. This holds whether they come from separate
 * modules or from direct table calls, while a difference in any part keeps them apart. It also
 * checks that is_subtype follows the reference hierarchies case by case.
 */
#include "wasm/encoder.h"
#include "wasm/engine.h"
#include "wasm/module.h"

#include <gtest/gtest.h>

namespace orvel::wasm {
namespace {

// Every field built through this helper is mutable, so mutability varies only where a variant
// spells out false.
FieldType mut(StorageType t) {
  return {t, true};
}

// Two modules that define the same types in different orders share the
// canonical types; types differing in any part stay apart.
TEST(Types, StructurallyEqualTypesAreIdentical) {
  Engine engine;
  auto module = [&](bool swapped) {
    Encoder e;
    std::vector<FieldType> a = {mut({ValType::i32()}), mut({ValType::f32()})};
    std::vector<FieldType> b = {mut({ValType::f32()}), mut({ValType::i32()})};
    uint32_t first = e.struct_type(swapped ? b : a);
    e.struct_type(swapped ? a : b);
    // The element refers to the first struct, which is a in one module and b in the other, so the
    // two array types differ although built by the same call.
    uint32_t arr = e.array_type(mut({ValType::ref(HeapType::index(first), true)}));
    (void)arr;
    auto m = Module::compile(engine, e.finish());
    if (!m) ADD_FAILURE() << m.error().message;
    // On a compile error the failure is recorded with its message and an empty Module is returned
    // in its place.
    return m ? std::move(*m) : Module();
  };
  Module one = module(false), two = module(true);
  EXPECT_EQ(one.types[0], two.types[1]);
  EXPECT_EQ(one.types[1], two.types[0]);
  EXPECT_NE(one.types[2], two.types[2]); // arrays of different structs
  // Four entries: the two structs both modules share, plus the two distinct arrays.
  EXPECT_EQ(engine.types().size(), 4u);

  TypeTable& table = engine.types();
  std::vector<FieldType> a = {mut({ValType::i32()}), mut({ValType::f32()})};
  // Asking the table directly for a struct with the same fields returns the module's existing
  // entry.
  EXPECT_EQ(table.struct_(a), one.types[0]);
  // Each variant changes one part: mutability, i8 or i16 storage, heap kind, or (indices 3 and 4)
  // only nullability.
  const FieldType variants[] = {{{ValType::i32()}, false},
                                mut(StorageType::i8()),
                                mut(StorageType::i16()),
                                mut({ValType::ref(HeapKind::Struct, true)}),
                                mut({ValType::ref(HeapKind::Struct, false)}),
                                mut({ValType::ref(HeapKind::Array, true)})};
  // All ordered pairs are checked: the diagonal shows repeated requests return the same entry, the
  // rest that no two variants collide.
  for (size_t i = 0; i < std::size(variants); ++i)
    for (size_t j = 0; j < std::size(variants); ++j)
      EXPECT_EQ(table.array(variants[i]) == table.array(variants[j]), i == j) << i << " " << j;
  std::vector<ValType> i32 = {ValType::i32()};
  // Parameters and results are kept apart, so i32 -> () differs from () -> i32.
  EXPECT_NE(table.func(i32, {}), table.func({}, i32));
}

TEST(Types, Subtyping) {
  TypeTable table;
  const DefType* st = table.struct_({});
  // st and st2 are distinct structs with no declared relation, so a nullable st is not a subtype
  // of a nullable st2.
  const DefType* st2 = table.struct_(std::vector{mut({ValType::i32()})});
  const DefType* ar = table.array(mut({ValType::i32()}));
  const DefType* fn = table.func({}, {});
  auto def = [](const DefType* d, bool nullable) {
    return ValType::ref(HeapType::def(d), nullable);
  };
  auto abs = [](HeapKind k, bool nullable) { return ValType::ref(k, nullable); };
  struct Case {
    ValType sub, super;
    bool expected;
  };
  // none is the bottom only of the any hierarchy, nofunc of func, noextern of extern; func and
  // extern stay outside any, and bot sits below even a non-nullable struct reference.
  const Case cases[] = {
      {ValType::i32(), ValType::i32(), true},
      {ValType::i32(), ValType::f32(), false},
      {ValType::bot(), def(st, false), true},
      {def(st, false), def(st, true), true},
      {def(st, true), def(st, false), false},
      {def(st, true), def(st2, true), false},
      {def(st, false), abs(HeapKind::Struct, false), true},
      {def(st, false), abs(HeapKind::Eq, true), true},
      {def(st, false), abs(HeapKind::Any, true), true},
      {def(st, false), abs(HeapKind::Array, true), false},
      {def(ar, false), abs(HeapKind::Array, true), true},
      {def(ar, false), abs(HeapKind::Struct, true), false},
      {def(fn, false), abs(HeapKind::Func, true), true},
      {def(fn, false), abs(HeapKind::Any, true), false},
      {abs(HeapKind::Struct, true), abs(HeapKind::Eq, true), true},
      {abs(HeapKind::Eq, true), abs(HeapKind::Struct, true), false},
      {abs(HeapKind::Any, true), abs(HeapKind::Eq, true), false},
      {abs(HeapKind::None, true), def(st, true), true},
      {abs(HeapKind::None, true), def(fn, true), false},
      {abs(HeapKind::NoFunc, true), def(fn, true), true},
      {abs(HeapKind::NoFunc, true), abs(HeapKind::Any, true), false},
      {abs(HeapKind::NoExtern, true), abs(HeapKind::Extern, true), true},
      {abs(HeapKind::Extern, true), abs(HeapKind::Any, true), false},
      {abs(HeapKind::None, true), abs(HeapKind::Extern, true), false},
  };
  // The streamed message names the failing pair as sub <: super.
  for (const Case& c : cases)
    EXPECT_EQ(is_subtype(c.sub, c.super), c.expected)
        << to_string(c.sub) << " <: " << to_string(c.super);
}

} // namespace
} // namespace orvel::wasm
