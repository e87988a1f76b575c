// The engine's default policy: functions run interpreted until they have
// used up their budget, then natively, with the same results and limits.
// Each test runs in a process of its own (the first compilation is once per
// process).
#include "engine_fixture.h"
#include "samples.h"

#include "wasm/internal/instance.h"
#include "wasm/internal/native/compile.h"
#include "wasm/store.h"

#include <functional>
#include <string>
#include <vector>

namespace orvel::wasm::testing {
namespace {

// The body of f(x, n): x := step(x) n times, then x.
void repeat(Sink& s, const std::function<void(Sink&)>& step) {
  s.loop(std::nullopt);
  s.local_get(0);
  step(s);
  s.local_set(0);
  s.local_get(1);
  s.i32_const(1);
  s.op(Op::I32Sub);
  s.local_tee(1);
  s.br_if(0);
  s.end();
  s.local_get(0);
}

class Tiering : public EngineFixture {
protected:
  bool native(const std::string& name) {
    return linker.get(store, "m", name)->func()->raw()->native != nullptr;
  }
};

// spin(x, n) adds 1 to x n times in a loop; at n = kSpin each call uses up
// one budget, and the first compilation comes with the kFirstCompile-th.
// After it, functions are compiled on their own as they use up their
// budget: leaf and its caller (which reaches leaf through the engine), and
// count halfway down its recursion.
TEST_F(Tiering, HotFunctionsBecomeNative) {
  Encoder e;
  uint32_t unary = e.func_type(std::vector{I32}, std::vector{I32});
  uint32_t binary = e.func_type(std::vector{I32, I32}, std::vector{I32});
  uint32_t leaf = add_func(e, unary, {}, [](Sink& s) {
    s.local_get(0);
    s.i32_const(1);
    s.op(Op::I32Add);
  });
  uint32_t count = add_func(e, unary, {}, [](Sink& s) { samples::count_body(s, 1); });
  // x := step(x) n times, step leaf or an addition of 1.
  auto loop = [&](bool call) {
    return add_func(e, binary, {}, [&](Sink& s) {
      repeat(s, [&](Sink& s) {
        if (call) {
          s.call(leaf);
        } else {
          s.i32_const(1);
          s.op(Op::I32Add);
        }
      });
    });
  };
  e.export_("leaf", ExternKind::Func, leaf);
  e.export_("count", ExternKind::Func, count);
  e.export_("spin", ExternKind::Func, loop(false));
  e.export_("caller", ExternKind::Func, loop(true));
  load(e);
  native::Setting setting = native::setting();
  bool compiled = setting != native::Setting::Interp;
  constexpr int32_t kSpin = native::kBudget + native::kJumpBatch;
  auto spin = [&](int32_t x) {
    return call_text("m", "spin", {Val::i32(x), Val::i32(kSpin)}) ==
           "i32(" + std::to_string(x + kSpin) + ")";
  };
  for (uint32_t k = 1; k < native::kFirstCompile; ++k)
    EXPECT_TRUE(spin(int32_t(k)));
  EXPECT_EQ(native("spin"), setting == native::Setting::Native);
  EXPECT_TRUE(spin(-kSpin));
  EXPECT_EQ(native("spin"), compiled);
  EXPECT_TRUE(spin(7));

  EXPECT_EQ(call_text("m", "caller", {Val::i32(5), Val::i32(kSpin)}),
            "i32(" + std::to_string(5 + kSpin) + ")");
  EXPECT_EQ(native("leaf"), compiled);
  EXPECT_EQ(native("caller"), compiled);
  EXPECT_EQ(call_text("m", "caller", {Val::i32(1), Val::i32(3)}), "i32(4)");

  auto deepest = int32_t(kMaxCallDepth - 1);
  EXPECT_EQ(call_text("m", "count", {Val::i32(deepest)}), "i32(" + std::to_string(deepest) + ")");
  EXPECT_EQ(native("count"), compiled);
  EXPECT_EQ(call_text("m", "count", {Val::i32(deepest + 1)}), "wasm trap: call stack exhausted");
  EXPECT_EQ(store.host_depth(), 0u);
}

// A function past the default policy's size limit stays interpreted however
// hot it is; under "native" it is compiled, without LLVM's optimisations, and
// gives the same result. Its body: padding that does nothing, then x + n by
// a loop.
TEST_F(Tiering, LargeFunctionsStayInterpretedByDefault) {
  Encoder e;
  uint32_t binary = e.func_type(std::vector{I32, I32}, std::vector{I32});
  e.export_("large", ExternKind::Func, add_func(e, binary, {}, [](Sink& s) {
              for (size_t k = 0; k < native::kMaxDefault / 2; ++k) {
                s.i32_const(int32_t(k));
                s.op(Op::Drop);
              }
              repeat(s, [](Sink& s) {
                s.i32_const(1);
                s.op(Op::I32Add);
              });
            }));
  load(e);
  constexpr int32_t kSpin = native::kBudget + native::kJumpBatch;
  for (uint32_t k = 0; k <= native::kFirstCompile; ++k)
    EXPECT_EQ(call_text("m", "large", {Val::i32(int32_t(k)), Val::i32(kSpin)}),
              "i32(" + std::to_string(int32_t(k) + kSpin) + ")");
  EXPECT_EQ(native("large"), native::setting() == native::Setting::Native);
}

} // namespace
} // namespace orvel::wasm::testing
