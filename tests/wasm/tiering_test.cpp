// The engine's default policy: functions run interpreted until they have
// used up their budget, then natively, with the same results and limits.
// Each test runs in a process of its own (the first compilation is once per
// process).
#include "engine_fixture.h"
#include "samples.h"

#include "wasm/internal/instance.h"
#include "wasm/internal/native/compile.h"
#include "wasm/store.h"

#include <string>
#include <vector>

namespace orvel::wasm::testing {
namespace {

class Tiering : public EngineFixture {
protected:
  bool native(const std::string& name) {
    return linker.get(store, "m", name)->func()->raw()->native != nullptr;
  }
};

// leaf(x) = x + 1; hot_k(n) applies leaf n times to k, each one loop over
// the budget. leaf and the first 31 hot functions wait for the first
// compilation, which calls leaf directly; the later ones reach leaf through
// the engine. count(n) nests n + 1 activations and is compiled halfway down.
TEST_F(Tiering, HotFunctionsBecomeNative) {
  Encoder e;
  uint32_t unary = e.func_type(std::vector{I32}, std::vector{I32});
  uint32_t leaf = add_func(e, unary, {}, [](Sink& s) {
    s.local_get(0);
    s.i32_const(1);
    s.op(Op::I32Add);
  });
  uint32_t count = add_func(e, unary, {}, [](Sink& s) { samples::count_body(s, 1); });
  e.export_("leaf", ExternKind::Func, leaf);
  e.export_("count", ExternKind::Func, count);
  uint32_t binary = e.func_type(std::vector{I32, I32}, std::vector{I32});
  constexpr int kHot = int(native::kFirstBatch) + 1;
  for (int k = 0; k < kHot; ++k) {
    uint32_t hot = add_func(e, binary, {}, [&](Sink& s) {
      s.loop(std::nullopt);
      s.local_get(0);
      s.call(leaf);
      s.local_set(0);
      s.local_get(1);
      s.i32_const(1);
      s.op(Op::I32Sub);
      s.local_tee(1);
      s.br_if(0);
      s.end();
      s.local_get(0);
    });
    e.export_("hot" + std::to_string(k), ExternKind::Func, hot);
  }
  load(e);
  native::Setting setting = native::setting();
  constexpr int32_t n = native::kBudget + native::kJumpBatch;
  for (int k = 0; k < kHot; ++k) {
    std::string name = "hot" + std::to_string(k);
    EXPECT_EQ(call_text("m", name, {Val::i32(k), Val::i32(n)}),
              "i32(" + std::to_string(k + n) + ")");
    if (setting == native::Setting::Default && k + 2 < kHot - 1) {
      EXPECT_FALSE(native("leaf")) << name;
    }
  }
  auto deepest = int32_t(kMaxCallDepth - 1);
  EXPECT_EQ(call_text("m", "count", {Val::i32(deepest)}), "i32(" + std::to_string(deepest) + ")");
  EXPECT_EQ(call_text("m", "count", {Val::i32(deepest + 1)}), "wasm trap: call stack exhausted");
  EXPECT_EQ(store.host_depth(), 0u);
  bool compiled = setting != native::Setting::Interp;
  for (int k = 0; k < kHot; ++k) {
    std::string name = "hot" + std::to_string(k);
    EXPECT_EQ(native(name), compiled) << name;
    EXPECT_EQ(call_text("m", name, {Val::i32(1), Val::i32(3)}), "i32(4)");
  }
  EXPECT_EQ(native("leaf"), compiled);
  EXPECT_EQ(native("count"), compiled);
}

} // namespace
} // namespace orvel::wasm::testing
