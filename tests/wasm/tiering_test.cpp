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
// one budget in its loop, and the first compilation comes with the
// (kFirstCompile / kLoopWeight)-th.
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
  constexpr int32_t kSpin = native::kBudget + 1;
  auto spin = [&](int32_t x) {
    return call_text("m", "spin", {Val::i32(x), Val::i32(kSpin)}) ==
           "i32(" + std::to_string(x + kSpin) + ")";
  };
  for (uint32_t k = 1; k < native::kFirstCompile / native::kLoopWeight; ++k)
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
  EXPECT_EQ(call_text("m", "count", {Val::i32(deepest + 1)}), "trap: StackExhausted");
  EXPECT_EQ(store.host_depth(), 0u);
}

// count(n) adds 1 n times in a loop; run(n) does the same, and every 2^16
// iterations calls the host's tick and allocates a struct, one it allocated
// before the loop staying in a local and 1000 on the operand stack; fail(n) runs the same loop and
// then divides by zero. A single long call of each goes on in native code from its loop under the
// default policy, with the same result, host depth, trap and live objects.
class LongCalls : public Tiering {
protected:
  void SetUp() override {
    HostCallback tick_back = [this](Caller& caller, std::span<const Val> args, std::span<Val> out) {
      depths.push_back(caller.store().call_depth());
      out[0] = args[0];
      return std::expected<void, Error>();
    };
    ASSERT_TRUE(linker.define("host", "tick", func_type({I32}, {I32}), tick_back).has_value());
    Encoder e;
    uint32_t unary = e.func_type(std::vector{I32}, std::vector{I32});
    uint32_t box = e.struct_type(std::vector{field(I32)});
    uint32_t tick = e.import_func("host", "tick", unary);
    // Locals: n, x, the first box, the last box.
    auto loop = [&](bool ticks) {
      return [&, ticks](Sink& s) {
        if (ticks) {
          s.i32_const(42);
          s.struct_new(box);
          s.local_set(2);
        }
        s.loop(std::nullopt);
        s.local_get(1);
        s.i32_const(1);
        s.op(Op::I32Add);
        s.local_set(1);
        if (ticks) {
          s.local_get(0);
          s.i32_const(0xFFFF);
          s.op(Op::I32And);
          s.op(Op::I32Eqz);
          s.if_(std::nullopt);
          s.local_get(1);
          s.call(tick);
          s.local_set(1);
          s.local_get(0);
          s.struct_new(box);
          s.local_set(3);
          s.end();
        }
        s.local_get(0);
        s.i32_const(1);
        s.op(Op::I32Sub);
        s.local_tee(0);
        s.br_if(0);
        s.end();
      };
    };
    std::vector<ValType> locals{I32, ref(box), ref(box)};
    auto defined = [&](const char* name, const std::function<void(Sink&)>& body) {
      e.export_(name, ExternKind::Func, add_func(e, unary, locals, body));
    };
    defined("count", [&](Sink& s) {
      loop(false)(s);
      s.local_get(1);
    });
    defined("run", [&](Sink& s) {
      s.i32_const(1000); // an operand below the loop
      loop(true)(s);
      s.local_get(1);
      s.local_get(2);
      s.struct_get(box, 0);
      s.op(Op::I32Add);
      s.i32_const(42);
      s.op(Op::I32Sub);
      s.op(Op::I32Add);
    });
    defined("fail", [&](Sink& s) {
      loop(false)(s);
      s.local_get(1);
      s.local_get(0);
      s.op(Op::I32DivS);
    });
    load(e);
  }

  // The loop headers the instance compiled entry code for.
  size_t loop_entries() {
    return linker.get(store, "m", "run")->func()->raw()->instance->loop_entries.size();
  }

  std::vector<uint32_t> depths; // the call depth at each tick
  native::Setting setting = native::setting();
};

TEST_F(LongCalls, GoOnInNativeCode) {
  // Enough budgets for the first compilation, in one call.
  constexpr int32_t kLong =
      int32_t(native::kFirstCompile / native::kLoopWeight + 1) * native::kBudget;
  EXPECT_EQ(call_text("m", "run", {Val::i32(kLong)}), "i32(" + std::to_string(kLong + 1000) + ")");
  EXPECT_EQ(depths, std::vector<uint32_t>(kLong >> 16, 1));
  EXPECT_EQ(loop_entries(), setting == native::Setting::Default ? 1u : 0u);
  // Compiled as it uses up its first budget, which the call does.
  EXPECT_EQ(call_text("m", "fail", {Val::i32(2 * native::kBudget)}), "trap: DivByZero");
  EXPECT_EQ(native("fail"), setting != native::Setting::Interp);
  EXPECT_EQ(loop_entries(), setting == native::Setting::Default ? 2u : 0u);
  EXPECT_EQ(store.host_depth(), 0u);
  EXPECT_EQ(store.frames_in_use(), 0u);
}

// Calls that each run a loop fewer than 2^10 times still add up to budgets.
TEST_F(LongCalls, ShortCallsAddUp) {
  constexpr int32_t kShort = 1023;
  constexpr int32_t kCalls = int32_t(native::kFirstCompile) * (native::kBudget / 1000 + 1);
  for (int32_t k = 0; k < kCalls; ++k)
    ASSERT_EQ(call_text("m", "count", {Val::i32(kShort)}), "i32(1023)");
  EXPECT_EQ(native("count"), setting != native::Setting::Interp);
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
  constexpr int32_t kSpin = native::kBudget + 1;
  for (uint32_t k = 0; k <= native::kFirstCompile; ++k)
    EXPECT_EQ(call_text("m", "large", {Val::i32(int32_t(k)), Val::i32(kSpin)}),
              "i32(" + std::to_string(int32_t(k) + kSpin) + ")");
  EXPECT_EQ(native("large"), native::setting() == native::Setting::Native);
}

} // namespace
} // namespace orvel::wasm::testing
