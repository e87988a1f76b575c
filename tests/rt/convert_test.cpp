/*
 * Tests the runtime's value conversions on an interpreter-backed runtime with JIT disabled and an
 * empty program. It checks the errors that read_* return for values of the wrong kind. It checks
 * how a failed host result becomes a value while its message stays pending, and that string
 * concatenation works across pieces of many lengths. It also checks that each host function's
 * source and runtime types match the stdlib signature table.
 */
#include "rt/convert.h"

#include <gtest/gtest.h>

#include "interp/interp.h"
#include "rt/host_table.h"
#include "stdlib/signatures.h"

namespace orvel::rt {
namespace {

using wasm::Val;

TEST(Conversions, ReadFailures) {
  // The `true` argument disables JIT, as the named argument in runtime_test shows, and
  // Tcx::new_(0) gives a runtime with no user program.
  auto rt = Runtime::new_(tir::Tcx::new_(0), true, make_interpreter());
  ASSERT_TRUE(rt);
  auto store = rt->store_mut();
  Val text = *new_text(*store, "s");
  Val tuple = *rt->alloc_tuple(*store, std::vector<Val>{Val::i32(1)});
  // A bool must be an i32 that is exactly 0 or 1: the value 2 fails on its range, while an f32
  // fails first on its value type.
  EXPECT_EQ(read_bool(Val::i32(2)).error().message, "bool should be 0 or 1");
  EXPECT_EQ(read_bool(Val::f32(1)).error().message, "value should be i32");
  EXPECT_EQ(read_f32(Val::i32(1)).error().message, "value should be f32");
  EXPECT_EQ(*read_bool(Val::i32(1)), true);
  EXPECT_EQ(read_text(Val::null_externref()).error().message, "string is null");
  // Text values are extern refs while tuples and arrays are anyrefs, so each reader reports the
  // category that the value misses.
  EXPECT_EQ(read_text(tuple).error().message, "string is not extern ref");
  EXPECT_EQ(read_array(tuple).error().message, "array is not an array");
  EXPECT_EQ(read_array(text).error().message, "array is not an anyref");
  EXPECT_EQ(read_array(Val::null_anyref()).error().message, "array is null");
}

TEST(Conversions, SecondProgramFailureReplacesTheFirst) {
  auto rt = Runtime::new_(tir::Tcx::new_(0), true, make_interpreter());
  ASSERT_TRUE(rt);
  auto store = rt->store_mut();
  using R = Wasmable<HostResult<Unit>>;
  // A failed unit result still converts to the runtime's unit value, so the failure does not
  // surface at the conversion.
  EXPECT_EQ(R::to_val(std::unexpected("first"), *rt, *store)->anyref(), rt->unit().anyref());
  EXPECT_TRUE(R::to_val(std::unexpected("second"), *rt, *store));
  auto text = Wasmable<HostResult<std::string>>::to_val(std::unexpected("x"), *rt, *store);
  // A failed string result converts to a null value.
  EXPECT_TRUE(text->is_null());
  // The pending message fails the next call that returns normally.
  auto call = rt->call(*store, *rt->function(Symbol::new_("int_to_string")),
                       std::vector<Val>{rt->unit(), Val::i32(1)});
  // The call reports "x", the latest pending failure, not "first" or "second", which shows that
  // each failure replaces the one before it.
  EXPECT_EQ(call.error().message, "function panicked with error: x");
}

// Joined texts of every size class: empty pieces, small, mid-size and large.
TEST(Conversions, ConcatStringJoinsBothPieces) {
  auto rt = Runtime::new_(tir::Tcx::new_(0), true, make_interpreter());
  ASSERT_TRUE(rt);
  auto store = rt->store_mut();
  // Host functions take the unit value as an extra first argument at runtime, hence rt->unit()
  // ahead of the two texts.
  auto concat = *rt->function(Symbol::new_("concat_string"));
  const std::pair<std::string, std::string> cases[] = {
      {"", "x"},
      {"ab", ""},
      {"", ""},
      {std::string(600, 'a'), std::string(700, 'b')},
      {std::string(3000, 'c'), "d"}};
  for (const auto& [a, b] : cases) {
    auto joined = rt->call(
        *store, concat, std::vector<Val>{rt->unit(), *new_text(*store, a), *new_text(*store, b)});
    ASSERT_TRUE(joined);
    EXPECT_EQ(*read_text(*joined), a + b) << a.size() << " + " << b.size();
  }
}

TEST(TypedFunc, TypesAgreeWithTheSignatureTable) {
  // Every stdlib entry must have a host function with the same source and runtime types.
  for (const auto& [name, signature] : stdlib::stdlib()) {
    auto func = host_function(name);
    EXPECT_EQ(func->src_type(), signature->src_type()) << name;
    EXPECT_EQ(func->rt_type(), signature->rt_type()) << name;
  }
  auto assert_ = host_function(Symbol::new_("assert"));
  // The runtime type of assert has a leading unit parameter before the (bool, string, int)
  // parameters that runtime_test gives it at the source level.
  EXPECT_EQ(assert_->rt_type(),
            Type::func({Type::unit(), Type::bool_(), Type::string(), Type::int_()}, Type::unit()));
  // At the source level, args takes no parameters and returns an array of strings.
  EXPECT_EQ(host_function(Symbol::new_("args"))->src_type(),
            Type::func({}, Type::array(Type::string())));
}

} // namespace
} // namespace orvel::rt
