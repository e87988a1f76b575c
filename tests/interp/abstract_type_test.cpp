/*
 * Checks that AbstractType::matches agrees with Val::matches for every pair of nine sample values
 * and six types. The runtime is built with the jit disabled and the interpreter.
 */
#include "interp/abstract_type.h"

#include <gtest/gtest.h>

#include "interp/interp.h"
#include "rt/convert.h"
#include "rt/runtime.h"

namespace orvel::rt {
namespace {

using wasm::Val;

// The quick test agrees with the engine's on every kind of value.
TEST(AbstractType, MatchesWhatTheEngineAccepts) {
  auto rt = Runtime::new_(tir::Tcx::new_(0), /*disable_jit=*/true, make_interpreter());
  ASSERT_TRUE(rt);
  auto store = rt->store_mut();
  auto func = rt->function(Symbol::new_("int_to_string"));
  ASSERT_TRUE(func);
  // Covers numbers, unit, an empty i32 array, a text, a function reference and the three null
  // references.
  const Val values[] = {
      Val::i32(7),
      Val::f32(1.5f),
      rt->unit(),
      *rt->alloc_array(*store, {}, wasm::ValType::i32()),
      *new_text(*store, "text"),
      Val::funcref(*func),
      Val::null_anyref(),
      Val::null_externref(),
      Val::null_funcref(),
  };
  const wasm::ValType types[] = {
      wasm::ValType::i32(), wasm::ValType::f32(), REFSTRUCT, REFARRAY, REFEXTERN, REFFUNC};
  for (wasm::ValType type : types)
    for (Val value : values)
      EXPECT_EQ(AbstractType(type).matches(value), value.matches(type))
          << value.debug() << " against " << wasm::to_string(type);
}

} // namespace
} // namespace orvel::rt
