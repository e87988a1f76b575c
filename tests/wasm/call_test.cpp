#include "engine_fixture.h"
#include "samples.h"

#include "wasm/store.h"
#include "wasm/trap.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvel::wasm::testing {
namespace {

class Calls : public EngineFixture {};

// fib through direct recursion, and through a chain of call_ref.
TEST_F(Calls, RecursionDirectAndByReference) {
  Encoder e;
  uint32_t t = e.func_type(std::vector{I32}, std::vector{I32});
  uint32_t fib = add_func(e, t, {}, [](Sink& s) { samples::fib_body(s, 0); });
  uint32_t fib_ref = add_func(e, t, {}, [&](Sink& s) { samples::fib_body(s, 1, t); });
  e.declare(std::vector{fib_ref});
  e.export_("fib", ExternKind::Func, fib);
  e.export_("fib_ref", ExternKind::Func, fib_ref);
  load(e);
  EXPECT_EQ(call_text("m", "fib", {Val::i32(20)}), "i32(6765)");
  EXPECT_EQ(call_text("m", "fib_ref", {Val::i32(20)}), "i32(6765)");
}

// Unbounded recursion ends in a trap, and the store stays usable.
TEST_F(Calls, DeepRecursionTraps) {
  Encoder e;
  uint32_t t = e.func_type(std::vector{I32}, std::vector{I32});
  uint32_t f = add_func(e, t, {}, [](Sink& s) {
    s.local_get(0);
    s.i32_const(1);
    s.op(Op::I32Add);
    s.call(0);
  });
  uint32_t g = add_func(e, t, {}, [](Sink& s) { s.local_get(0); });
  e.export_("f", ExternKind::Func, f);
  e.export_("g", ExternKind::Func, g);
  load(e);
  EXPECT_EQ(call_text("m", "f", {Val::i32(0)}), "trap: StackExhausted");
  EXPECT_EQ(store.call_depth(), 0u);
  EXPECT_EQ(call_text("m", "g", {Val::i32(3)}), "i32(3)");
}

// count(n) nests n + 1 activations, calling itself directly or through a
// reference: the deepest that fits returns, one more traps. In native code
// the frames past the native stack's room run interpreted, at the same
// limit.
TEST_F(Calls, RecursionLimitIsExact) {
  Encoder e;
  uint32_t t = e.func_type(std::vector{I32}, std::vector{I32});
  uint32_t count = add_func(e, t, {}, [](Sink& s) { samples::count_body(s, 0); });
  uint32_t count_ref = add_func(e, t, {}, [&](Sink& s) { samples::count_body(s, 1, t); });
  e.export_("count", ExternKind::Func, count);
  e.export_("count_ref", ExternKind::Func, count_ref);
  e.declare(std::vector{count_ref});
  load(e);
  auto deepest = int32_t(kMaxCallDepth - 1);
  for (const char* name : {"count", "count_ref"}) {
    EXPECT_EQ(call_text("m", name, {Val::i32(deepest)}), "i32(" + std::to_string(deepest) + ")");
    EXPECT_EQ(call_text("m", name, {Val::i32(deepest + 1)}), "trap: StackExhausted");
    EXPECT_EQ(store.host_depth(), 0u);
  }
}

// The same limit through a reference the caller cannot know: count(n, f) =
// n == 0 ? 0 : 1 + f(n - 1, f), and start(n) = count(n, count), which nests
// n + 2 activations.
TEST_F(Calls, RecursionLimitThroughAnUnknownReference) {
  Encoder e;
  uint32_t t = e.func_type(std::vector{I32, kFuncRef}, std::vector{I32});
  uint32_t count = add_func(e, t, {}, [&](Sink& s) {
    s.local_get(0);
    s.op(Op::I32Eqz);
    s.if_(I32);
    s.i32_const(0);
    s.else_();
    s.local_get(0);
    s.i32_const(1);
    s.op(Op::I32Sub);
    s.local_get(1);
    s.local_get(1);
    s.ref_cast(ref(t));
    s.call_ref(t);
    s.i32_const(1);
    s.op(Op::I32Add);
    s.end();
  });
  uint32_t start = add_func(e, e.func_type(std::vector{I32}, std::vector{I32}), {}, [&](Sink& s) {
    s.local_get(0);
    s.ref_func(count);
    s.call(count);
  });
  e.declare(std::vector{count});
  e.export_("start", ExternKind::Func, start);
  load(e);
  auto deepest = int32_t(kMaxCallDepth - 2);
  EXPECT_EQ(call_text("m", "start", {Val::i32(deepest)}), "i32(" + std::to_string(deepest) + ")");
  EXPECT_EQ(call_text("m", "start", {Val::i32(deepest + 1)}), "trap: StackExhausted");
  EXPECT_EQ(store.host_depth(), 0u);
}

// A call_ref whose callee may be one of the functions its body refers to
// (which native code calls directly) reaches the function the reference
// holds, whichever it is; a cast of it to the type tests that function.
TEST_F(Calls, CallRefReachesTheReferencedFunction) {
  Encoder e;
  uint32_t t = e.func_type(std::vector{I32}, std::vector{I32});
  uint32_t other_t = e.func_type(std::vector{F32}, std::vector{I32});
  uint32_t inc = add_func(e, t, {}, [](Sink& s) {
    s.local_get(0);
    s.i32_const(1);
    s.op(Op::I32Add);
  });
  uint32_t dbl = add_func(e, t, {}, [](Sink& s) {
    s.local_get(0);
    s.i32_const(2);
    s.op(Op::I32Mul);
  });
  uint32_t neg = add_func(e, t, {}, [](Sink& s) {
    s.i32_const(0);
    s.local_get(0);
    s.op(Op::I32Sub);
  });
  uint32_t other = add_func(e, other_t, {}, [](Sink& s) { s.i32_const(0); });
  // sel 2: neg, 3: other, else null; none of them named in the caller.
  uint32_t pick =
      add_func(e, e.func_type(std::vector{I32}, std::vector{kFuncRef}), {}, [&](Sink& s) {
        s.local_get(0);
        s.i32_const(2);
        s.op(Op::I32Eq);
        s.if_(kFuncRef);
        s.ref_func(neg);
        s.else_();
        s.local_get(0);
        s.i32_const(3);
        s.op(Op::I32Eq);
        s.if_(kFuncRef);
        s.ref_func(other);
        s.else_();
        s.ref_null(HeapKind::NoFunc);
        s.end();
        s.end();
      });
  // sel 0: inc, 1: dbl, else pick(sel); cast to t, null passing, and called
  // on 7.
  uint32_t caller = add_func(e, t, {kFuncRef}, [&](Sink& s) {
    for (auto [k, f] : {std::pair{0, inc}, std::pair{1, dbl}}) {
      s.local_get(0);
      s.i32_const(k);
      s.op(Op::I32Eq);
      s.if_({});
      s.ref_func(f);
      s.local_set(1);
      s.end();
    }
    s.local_get(1);
    s.ref_is_null();
    s.if_({});
    s.local_get(0);
    s.call(pick);
    s.local_set(1);
    s.end();
    s.i32_const(7);
    s.local_get(1);
    s.ref_cast(ref(t));
    s.call_ref(t);
  });
  e.declare(std::vector{inc, dbl, neg, other});
  e.export_("caller", ExternKind::Func, caller);
  load(e);
  const std::pair<int32_t, std::string> cases[] = {{0, "i32(8)"},
                                                   {1, "i32(14)"},
                                                   {2, "i32(-7)"},
                                                   {3, "trap: CastFailure"},
                                                   {4, "trap: NullFuncRef"}};
  for (const auto& [sel, expect] : cases)
    EXPECT_EQ(call_text("m", "caller", {Val::i32(sel)}), expect) << sel;
}

TEST_F(Calls, NullCallRefTraps) {
  Encoder e;
  uint32_t t = e.func_type(std::vector<ValType>{}, std::vector{I32});
  uint32_t f = add_func(e, t, {}, [&](Sink& s) {
    s.ref_null(HeapType::index(t));
    s.call_ref(t);
  });
  e.export_("f", ExternKind::Func, f);
  load(e);
  EXPECT_EQ(call_text("m", "f", {}), "trap: NullFuncRef");
}

// A closure {function, environment} called as compiled code calls one: the
// environment first, then the arguments, then the function read and cast.
// Reading both fields at the call gives the same results, traps and
// environment as reading them in order.
TEST_F(Calls, ClosureCalls) {
  Encoder e;
  uint32_t env = e.struct_type(std::vector{field(I32)});
  uint32_t t = e.func_type(std::vector{kStructRef, I32}, std::vector{I32});
  uint32_t other_t = e.func_type(std::vector{kStructRef, F32}, std::vector{I32});
  uint32_t closure = e.struct_type(std::vector{field(kFuncRef), field(kStructRef)});
  uint32_t caller_t = e.func_type(std::vector{I32}, std::vector{I32});
  // env.0 + x
  uint32_t callee = add_func(e, t, {}, [&](Sink& s) {
    s.local_get(0);
    s.ref_cast(ref(env));
    s.struct_get(env, 0);
    s.local_get(1);
    s.op(Op::I32Add);
  });
  uint32_t other = add_func(e, other_t, {}, [](Sink& s) { s.i32_const(0); });
  e.declare(std::vector{callee, other});
  // Local 1 := a closure of `f` over {10}, or null, and local 2 := one of the
  // callee over {100}; then the call with the argument `arg` writes.
  auto caller = [&](const std::string& name, std::optional<uint32_t> f,
                    const std::function<void(Sink&)>& arg) {
    e.export_(name, ExternKind::Func,
              add_func(e, caller_t, {ref(closure), ref(closure)}, [&](Sink& s) {
                if (f) {
                  s.ref_func(*f);
                  s.i32_const(10);
                  s.struct_new(env);
                  s.struct_new(closure);
                } else {
                  s.ref_null(HeapType::index(closure));
                }
                s.local_set(1);
                s.ref_func(callee);
                s.i32_const(100);
                s.struct_new(env);
                s.struct_new(closure);
                s.local_set(2);
                s.local_get(1);
                s.struct_get(closure, 1);
                arg(s);
                s.local_get(1);
                s.struct_get(closure, 0);
                s.ref_cast(ref(t, false));
                s.call_ref(t);
              }));
  };
  auto x_plus_1 = [](Sink& s) {
    s.local_get(0);
    s.i32_const(1);
    s.op(Op::I32Add);
  };
  caller("pure", callee, x_plus_1);
  caller("null", std::nullopt, x_plus_1);
  caller("null_then_trap", std::nullopt, [](Sink& s) {
    s.local_get(0);
    s.i32_const(0);
    s.op(Op::I32DivS);
  });
  caller("env_changed_between", callee, [&](Sink& s) {
    s.local_get(1);
    s.i32_const(100);
    s.struct_new(env);
    s.struct_set(closure, 1);
    s.local_get(0);
  });
  caller("closure_changed_between", callee, [&](Sink& s) {
    s.local_get(2);
    s.local_set(1);
    s.local_get(0);
  });
  caller("wrong_type", other, x_plus_1);
  load(e);
  const std::pair<std::string, std::string> cases[] = {{"pure", "i32(15)"},
                                                       {"null", "trap: NullReference"},
                                                       {"null_then_trap", "trap: NullReference"},
                                                       {"env_changed_between", "i32(14)"},
                                                       {"closure_changed_between", "i32(14)"},
                                                       {"wrong_type", "trap: CastFailure"}};
  for (const auto& [name, expect] : cases)
    EXPECT_EQ(call_text("m", name, {Val::i32(4)}), expect) << name;
}

// The shapes of call and read that the translation fuses, each pushing one
// i32, run one after another in every order of two and of three: each fusion
// leaves the instructions that later ones look back at intact.
TEST_F(Calls, FusedCallsInSequence) {
  Encoder e;
  uint32_t env = e.struct_type(std::vector{field(I32)});
  uint32_t closure = e.struct_type(std::vector{field(kFuncRef), field(kStructRef)});
  uint32_t table = e.struct_type(std::vector{field(kFuncRef, false)});
  uint32_t pair = e.struct_type(std::vector{field(kStructRef), field(kStructRef)});
  uint32_t t = e.func_type(std::vector{kStructRef}, std::vector{I32});
  uint32_t caller_t = e.func_type(std::vector<ValType>{}, std::vector{I32});
  // env.0
  uint32_t callee = add_func(e, t, {}, [&](Sink& s) {
    s.local_get(0);
    s.ref_cast(ref(env));
    s.struct_get(env, 0);
  });
  e.declare(std::vector{callee});
  struct Shape {
    const char* name;
    int32_t value;
    std::function<void(Sink&)> push;
  };
  // Local 0 is a closure of the callee over {1}; local 1, as an abstract
  // struct, an object {100} with a method table holding the callee.
  auto call_function_of = [&](Sink& s, uint32_t obj, uint32_t type, uint32_t index) {
    s.local_get(obj);
    s.struct_get(type, index);
    s.ref_cast(ref(t, false));
    s.call_ref(t);
  };
  auto receiver = [&](Sink& s) {
    s.local_get(1);
    s.ref_cast(ref(pair));
  };
  const Shape shapes[] = {
      {"closure", 1,
       [&](Sink& s) {
         s.local_get(0);
         s.struct_get(closure, 1);
         call_function_of(s, 0, closure, 0);
       }},
      {"closure over another environment", 100,
       [&](Sink& s) {
         receiver(s);
         s.struct_get(pair, 0);
         call_function_of(s, 0, closure, 0);
       }},
      {"method", 100,
       [&](Sink& s) {
         receiver(s);
         s.struct_get(pair, 0);
         receiver(s);
         s.struct_get(pair, 1);
         s.ref_cast(ref(table, false));
         s.struct_get(table, 0);
         s.ref_cast(ref(t, false));
         s.call_ref(t);
       }},
      {"direct", 10000,
       [&](Sink& s) {
         s.i32_const(10000);
         s.struct_new(env);
         s.call(callee);
       }},
      {"field of a field", 1,
       [&](Sink& s) {
         s.local_get(0);
         s.struct_get(closure, 1);
         s.ref_cast(ref(env));
         s.struct_get(env, 0);
       }},
      {"value of an if", 1000,
       [](Sink& s) {
         s.i32_const(1);
         s.if_(I32);
         s.i32_const(1000);
         s.else_();
         s.i32_const(0);
         s.end();
       }},
  };
  std::vector<std::pair<std::string, int32_t>> cases;
  auto add_case = [&](std::vector<const Shape*> sequence) {
    std::string name = "seq" + std::to_string(cases.size());
    int32_t sum = 0;
    std::string what;
    for (const Shape* shape : sequence) {
      sum += shape->value;
      what += std::string(what.empty() ? "" : ", ") + shape->name;
    }
    e.export_(name, ExternKind::Func,
              add_func(e, caller_t, {ref(closure), kStructRef}, [&](Sink& s) {
                s.ref_func(callee);
                s.i32_const(1);
                s.struct_new(env);
                s.struct_new(closure);
                s.local_set(0);
                s.i32_const(100);
                s.struct_new(env);
                s.ref_func(callee);
                s.struct_new(table);
                s.struct_new(pair);
                s.local_set(1);
                for (const Shape* shape : sequence)
                  shape->push(s);
                for (size_t i = 1; i < sequence.size(); ++i)
                  s.op(Op::I32Add);
              }));
    cases.push_back({what, sum});
  };
  for (const Shape& a : shapes)
    for (const Shape& b : shapes) {
      add_case({&a, &b});
      for (const Shape& c : shapes)
        add_case({&a, &b, &c});
    }
  load(e);
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(call_text("m", "seq" + std::to_string(i), {}),
              "i32(" + std::to_string(cases[i].second) + ")")
        << cases[i].first;
}

TEST_F(Calls, ArgumentsAreChecked) {
  Encoder e;
  uint32_t t = e.func_type(std::vector{I32, kStructRef}, std::vector{I32});
  uint32_t f = add_func(e, t, {}, [](Sink& s) { s.local_get(0); });
  e.export_("f", ExternKind::Func, f);
  load(e);
  EXPECT_EQ(call_text("m", "f", {Val::i32(1)}), "function takes 2 arguments, given 1");
  EXPECT_EQ(call_text("m", "f", {Val::f32(1), Val::null_anyref()}),
            "argument 0 is f32(1), expected i32");
  EXPECT_EQ(call_text("m", "f", {Val::i32(1), Val::null_externref()}),
            "argument 1 is externref(null), expected (ref null struct)");
  EXPECT_EQ(call_text("m", "f", {Val::i32(1), Val::null_anyref()}), "i32(1)");
}

// Host values have no i64: such functions are refused, not misread.
TEST_F(Calls, NoHostValuesForI64) {
  Encoder e;
  uint32_t t = e.func_type(std::vector<ValType>{}, std::vector{ValType::i64()});
  uint32_t f = add_func(e, t, {ValType::i64()}, [](Sink& s) { s.local_get(0); });
  e.export_("f", ExternKind::Func, f);
  load(e);
  EXPECT_EQ(call_text("m", "f", {}), "the host cannot call a function with i64 or f64 values");
  EXPECT_EQ(linker.define("host", "g", func_type({ValType::i64()}, {}), nullptr).error().message,
            "`host::g` takes or returns i64 or f64 values");
}

} // namespace
} // namespace orvel::wasm::testing
