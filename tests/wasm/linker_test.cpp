#include "engine_fixture.h"
#include "samples.h"

#include "wasm/internal/store_state.h"
#include "wasm/objects.h"

#include <fmt/format.h>

#include <set>
#include <thread>

namespace orvel::wasm::testing {
namespace {

class Linking : public EngineFixture {};

// A module importing a host function that reads the caller's memory.
TEST_F(Linking, HostFunctionSeesCallerMemory) {
  const DefType* t = func_type({I32, I32}, {kExternRef});
  ASSERT_TRUE(
      linker.define("host", "text", t,
                    [](Caller& c, std::span<const Val> args,
                       std::span<Val> results) -> std::expected<void, Error> {
                      auto mem = c.get_export("memory");
                      if (!mem || !mem->memory()) return std::unexpected(Error{"no memory"});
                      auto bytes = mem->memory()->data().subspan(args[0].i32(), args[1].i32());
                      auto s = ExternRef::new_(c.store(), std::string(bytes.begin(), bytes.end()));
                      if (!s) return std::unexpected(s.error());
                      results[0] = Val::externref(*s);
                      return {};
                    }));
  Encoder e;
  uint32_t ti = e.func_type(std::vector{I32, I32}, std::vector{kExternRef});
  uint32_t text = e.import_func("host", "text", ti);
  uint32_t tf = e.func_type(std::vector<ValType>{}, std::vector{kExternRef});
  uint32_t f = add_func(e, tf, {}, [&](Sink& s) {
    s.i32_const(2);
    s.i32_const(3);
    s.call(text);
  });
  e.memory({1, {}});
  std::string data = "abcdef";
  e.data(0, std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
  e.export_("f", ExternKind::Func, f);
  e.export_("memory", ExternKind::Memory, 0);
  load(e);
  EXPECT_EQ(call_text("m", "f", {}), "externref(\"cde\")");
  // Called by the host directly, the callback has no caller instance.
  EXPECT_EQ(call_text("host", "text", {Val::i32(0), Val::i32(1)}), "no memory");
}

TEST_F(Linking, ImportsAreResolvedAndChecked) {
  ASSERT_TRUE(linker.define(
      "host", "id", func_type({I32}, {I32}),
      [](Caller&, std::span<const Val> a, std::span<Val> r) -> std::expected<void, Error> {
        r[0] = a[0];
        return {};
      }));
  EXPECT_EQ(linker.define("host", "id", func_type({I32}, {I32}), nullptr).error().message,
            "`host::id` is defined twice");
  struct Case {
    const char* module;
    const char* name;
    std::vector<ValType> params;
    std::string error;
  } cases[] = {
      {"host", "id", {I32}, ""},
      {"host", "missing", {I32}, "unknown import: `host::missing` has not been defined"},
      {"host",
       "id",
       {F32},
       "incompatible import type for `host::id`: expected (func (param f32) (result i32)), found "
       "(func (param i32) (result i32))"},
  };
  int n = 0;
  for (const Case& c : cases) {
    Encoder e;
    uint32_t t = e.func_type(c.params, std::vector{I32});
    e.import_func(c.module, c.name, t);
    auto module = Module::compile(engine, e.finish());
    ASSERT_TRUE(module);
    auto inst = linker.instantiate(store, "m" + std::to_string(n++), *module);
    EXPECT_EQ(inst ? "" : inst.error().message, c.error);
  }
}

// Modules that import the same names in other positions, or in another
// store, reach the functions those names define there: the first import is
// "one" in one module and "two" in the next, and a store that has gone
// leaves nothing behind that a later one reaches.
TEST_F(Linking, ImportsResolveByNameInEveryPositionAndStore) {
  for (int32_t k : {1, 2})
    ASSERT_TRUE(linker.define(
        "host", k == 1 ? "one" : "two", func_type({}, {I32}),
        [k](Caller&, std::span<const Val>, std::span<Val> r) -> std::expected<void, Error> {
          r[0] = Val::i32(k);
          return {};
        }));
  auto first_import = [&](Store& in, const char* a, const char* b, const std::string& name) {
    Encoder e;
    uint32_t t = e.func_type(std::vector<ValType>{}, std::vector{I32});
    uint32_t first = e.import_func("host", a, t);
    e.import_func("host", b, t);
    e.export_("f", ExternKind::Func, add_func(e, t, {}, [&](Sink& s) { s.call(first); }));
    auto module = Module::compile(engine, e.finish());
    EXPECT_TRUE(module);
    auto inst = linker.instantiate(in, name, *module);
    EXPECT_TRUE(inst);
    auto r = inst->get_export("f")->func()->call(in, {});
    return r ? (*r)[0].debug() : r.error().message;
  };
  EXPECT_EQ(first_import(store, "one", "two", "a"), "i32(1)");
  EXPECT_EQ(first_import(store, "two", "one", "b"), "i32(2)");
  {
    Store gone(engine);
    EXPECT_EQ(first_import(gone, "two", "one", "c"), "i32(2)");
  }
  Store later(engine);
  EXPECT_EQ(first_import(later, "two", "one", "d"), "i32(2)");
}

// Modules that import one long list, each changed in places, reach the
// function each of their own imports names, and are checked against their
// own types even where their import section repeats another's bytes.
TEST_F(Linking, LongImportListsResolveAsEachModuleHasThem) {
  constexpr int32_t kImports = 150; // a few chunks of imports
  auto import_name = [](int32_t k) { return fmt::format("k{}", k); };
  for (int32_t k = 0; k <= kImports; ++k)
    ASSERT_TRUE(linker.define(
        "host", k == kImports ? "other" : import_name(k), func_type({}, {I32}),
        [k](Caller&, std::span<const Val>, std::span<Val> r) -> std::expected<void, Error> {
          r[0] = Val::i32(k);
          return {};
        }));
  // Calls import `callee` of `names`, all of type () -> `result`.
  int n = 0;
  auto call = [&](const std::vector<std::string>& names, uint32_t callee, ValType result) {
    Encoder e;
    uint32_t t = e.func_type(std::vector<ValType>{}, std::vector{result});
    for (const std::string& name : names)
      e.import_func("host", name, t);
    e.export_("f", ExternKind::Func, add_func(e, t, {}, [&](Sink& s) { s.call(callee); }));
    auto module = Module::compile(engine, e.finish());
    EXPECT_TRUE(module);
    auto inst = linker.instantiate(store, "m" + std::to_string(n++), *module);
    if (!inst) return inst.error().message;
    auto r = inst->get_export("f")->func()->call(store, {});
    return r ? (*r)[0].debug() : r.error().message;
  };
  std::vector<std::string> names;
  for (int32_t k = 0; k < kImports; ++k)
    names.push_back(import_name(k));
  EXPECT_EQ(call(names, 140, I32), "i32(140)");
  names[3] = "other";
  EXPECT_EQ(call(names, 3, I32), "i32(150)");
  EXPECT_EQ(call(names, 140, I32), "i32(140)");
  EXPECT_EQ(call(names, 3, F32),
            "incompatible import type for `host::k0`: expected (func (result f32)), found (func "
            "(result i32))");
  names[140] = "missing";
  EXPECT_EQ(call(names, 3, I32), "unknown import: `host::missing` has not been defined");
  names[140] = "k140";
  EXPECT_EQ(call(names, 140, I32), "i32(140)");
}

// An error from a host callback comes out of the outermost call unchanged,
// through wasm frames and a nested call back into the engine.
TEST_F(Linking, HostErrorsPassThroughUnchanged) {
  ASSERT_TRUE(linker.define(
      "host", "fail", func_type({}, {I32}),
      [](Caller&, std::span<const Val>, std::span<Val>) -> std::expected<void, Error> {
        return std::unexpected(Error{"disk on fire", {"smoke", "heat"}});
      }));
  Encoder e;
  uint32_t t = e.func_type(std::vector<ValType>{}, std::vector{I32});
  uint32_t fail = e.import_func("host", "fail", t);
  uint32_t reenter = e.import_func("host", "reenter", t);
  uint32_t inner = add_func(e, t, {}, [&](Sink& s) { s.call(fail); });
  uint32_t outer = add_func(e, t, {}, [&](Sink& s) {
    s.call(reenter);
    s.i32_const(1);
    s.op(Op::I32Add);
  });
  e.export_("inner", ExternKind::Func, inner);
  e.export_("outer", ExternKind::Func, outer);
  ASSERT_TRUE(linker.define(
      "host", "reenter", func_type({}, {I32}),
      [this](Caller& c, std::span<const Val>, std::span<Val> r) -> std::expected<void, Error> {
        auto f = linker.get(c.store(), "m", "inner");
        auto v = f->func()->call(c.store(), {});
        if (!v) return std::unexpected(v.error());
        r[0] = (*v)[0];
        return {};
      }));
  load(e);
  auto r = linker.get(store, "m", "outer")->func()->call(store, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "disk on fire");
  EXPECT_EQ(r.error().causes, (std::vector<std::string>{"smoke", "heat"}));
  EXPECT_EQ(store.host_depth(), 0u);
}

// Wasm passes its arguments to a host function whatever their number: a
// few, and more than the call keeps on the native stack.
TEST_F(Linking, HostCallsFromWasmTakeAnyNumberOfArguments) {
  for (int n : {2, 20}) {
    std::vector<ValType> params(static_cast<size_t>(n), I32);
    std::string name = "sum" + std::to_string(n);
    ASSERT_TRUE(linker.define(
        "host", name, func_type(params, {I32}),
        [](Caller&, std::span<const Val> a, std::span<Val> r) -> std::expected<void, Error> {
          int32_t sum = 0;
          for (Val v : a)
            sum += v.i32();
          r[0] = Val::i32(sum);
          return {};
        }));
    Encoder e;
    uint32_t sum = e.import_func("host", name, e.func_type(params, std::vector{I32}));
    uint32_t t = e.func_type(std::vector<ValType>{}, std::vector{I32});
    uint32_t f = add_func(e, t, {}, [&](Sink& s) {
      for (int i = 1; i <= n; ++i)
        s.i32_const(i);
      s.call(sum);
    });
    e.export_("f", ExternKind::Func, f);
    load(e, "m" + std::to_string(n));
    EXPECT_EQ(call_text("m" + std::to_string(n), "f", {}),
              "i32(" + std::to_string(n * (n + 1) / 2) + ")");
  }
}

TEST_F(Linking, HostResultsAreChecked) {
  ASSERT_TRUE(linker.define(
      "host", "bad", func_type({}, {kExternRef}),
      [](Caller&, std::span<const Val>, std::span<Val> r) -> std::expected<void, Error> {
        r[0] = Val::null_anyref();
        return {};
      }));
  EXPECT_EQ(call_text("host", "bad", {}),
            "host function result 0 is anyref(null), expected (ref null extern)");
}

// The host finds its own functions by the data it defined them with.
TEST_F(Linking, HostDataStaysWithItsFunction) {
  int marker = 0;
  HostCallback id = [](Caller&, std::span<const Val> a,
                       std::span<Val> r) -> std::expected<void, Error> {
    r[0] = a[0];
    return {};
  };
  ASSERT_TRUE(linker.define("host", "marked", func_type({I32}, {I32}), id, &marker));
  ASSERT_TRUE(linker.define("host", "plain", func_type({I32}, {I32}), id));
  Encoder e;
  uint32_t t = e.func_type(std::vector{I32}, std::vector{I32});
  e.export_("f", ExternKind::Func, add_func(e, t, {}, [](Sink& s) { s.local_get(0); }));
  load(e);
  EXPECT_EQ(linker.get(store, "host", "marked")->func()->host_data(), &marker);
  EXPECT_EQ(linker.get(store, "host", "plain")->func()->host_data(), nullptr);
  EXPECT_EQ(linker.get(store, "m", "f")->func()->host_data(), nullptr);
}

// Host and wasm calling each other without end: the nesting is bounded and
// ends in a trap, not in a native stack overflow.
TEST_F(Linking, AlternatingRecursionTraps) {
  Encoder e;
  uint32_t t = e.func_type(std::vector{I32}, std::vector{I32});
  uint32_t down = e.import_func("host", "down", t);
  uint32_t f = add_func(e, t, {}, [&](Sink& s) {
    s.local_get(0);
    s.i32_const(1);
    s.op(Op::I32Add);
    s.call(down);
  });
  e.export_("f", ExternKind::Func, f);
  ASSERT_TRUE(linker.define(
      "host", "down", func_type({I32}, {I32}),
      [this](Caller& c, std::span<const Val> a, std::span<Val> r) -> std::expected<void, Error> {
        auto v = linker.get(c.store(), "m", "f")->func()->call(c.store(), a);
        if (!v) return std::unexpected(v.error());
        r[0] = (*v)[0];
        return {};
      }));
  load(e);
  EXPECT_EQ(call_text("m", "f", {Val::i32(0)}), "trap: StackExhausted");
  EXPECT_EQ(store.host_depth(), 0u);
  EXPECT_EQ(store.state().stack_top, store.state().stack.get());
}

// A host function sees every wasm activation below it in the call depth,
// also after deeper calls have returned: f(n) = n == 0 ? depth() : f(n - 1)
// * 100 + depth(), whose digits are the depths from the deepest call up.
TEST_F(Linking, HostSeesTheCallDepth) {
  ASSERT_TRUE(linker.define(
      "host", "depth", func_type({}, {I32}),
      [](Caller& c, std::span<const Val>, std::span<Val> r) -> std::expected<void, Error> {
        r[0] = Val::i32(int32_t(c.store().call_depth()));
        return {};
      }));
  Encoder e;
  uint32_t depth = e.import_func("host", "depth", e.func_type({}, std::vector{I32}));
  uint32_t t = e.func_type(std::vector{I32}, std::vector{I32});
  uint32_t self = depth + 1; // the one defined function
  uint32_t f = add_func(e, t, {}, [&](Sink& s) {
    s.local_get(0);
    s.op(Op::I32Eqz);
    s.if_(I32);
    s.call(depth);
    s.else_();
    samples::call_self_on(s, 1, self);
    s.i32_const(100);
    s.op(Op::I32Mul);
    s.call(depth);
    s.op(Op::I32Add);
    s.end();
  });
  e.export_("f", ExternKind::Func, f);
  load(e);
  EXPECT_EQ(call_text("m", "f", {Val::i32(0)}), "i32(1)");
  EXPECT_EQ(call_text("m", "f", {Val::i32(3)}), "i32(4030201)");
  EXPECT_EQ(store.call_depth(), 0u);
}

class Collector : public EngineFixture {};

// Values in traced host containers survive collections; a loop that
// allocates a struct per iteration runs in bounded heap.
TEST_F(Collector, HostRootsAndReclaimedGarbage) {
  const DefType* box = engine.types().struct_(std::vector{field(I32)});
  auto alloc = StructAllocator::make(store, box);
  ValVec kept;
  for (int i = 0; i < 100; ++i)
    kept.push_back(Val::anyref(*alloc->new_(store, std::vector{Val::i32(i)})));
  gc::collect();
  for (int i = 0; i < (gc::kStress ? 200 : 20000); ++i)
    (void)alloc->new_(store, std::vector{Val::i32(-1)});
  gc::collect();
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(StructRef(*kept[i].anyref()).get(0)->i32(), i);

  Encoder e;
  uint32_t st = e.struct_type(std::vector{field(I32)});
  uint32_t t = e.func_type(std::vector{I32}, std::vector{I32});
  uint32_t f = add_func(e, t, {I32}, [&](Sink& s) {
    s.loop({});
    s.local_get(1);
    s.struct_new(st);
    s.struct_get(st, 0);
    s.i32_const(1);
    s.op(Op::I32Add);
    s.local_tee(1);
    s.local_get(0);
    s.op(Op::I32LtS);
    s.br_if(0);
    s.end();
    s.local_get(1);
  });
  e.export_("count", ExternKind::Func, f);
  load(e);
  int iterations = gc::kStress ? 2000 : 2000000;
  EXPECT_EQ(call_text("m", "count", {Val::i32(iterations)}),
            "i32(" + std::to_string(iterations) + ")");
  EXPECT_LT(gc::heap_size(), size_t(64) << 20); // 2 million 24-byte objects would need 48 MiB
}

// Objects still waiting on a store's free lists at a collection are not
// handed out again: after one, fresh objects of this store and of another
// one, atomic and scanned, are all distinct and keep their contents. (Where
// stray pointers keep the lists alive anyway, the stress mode's collection
// before every allocation still shows a fault.)
TEST_F(Collector, FreeListsSurviveCollections) {
  Store other(engine);
  for (ValType t : {I32, kAnyRef}) {
    const DefType* box = engine.types().struct_(std::vector{field(t), field(I32)});
    auto alloc = StructAllocator::make(store, box);
    Val none = t == I32 ? Val::i32(0) : Val::null_anyref();
    (void)alloc->new_(store, std::vector{none, Val::i32(-1)}); // fills a list
    gc::collect();
    ValVec kept;
    for (int i = 0; i < 1000; ++i) {
      Store& s = i % 2 ? store : other;
      kept.push_back(Val::anyref(*alloc->new_(s, std::vector{none, Val::i32(i)})));
    }
    std::set<Object*> distinct;
    for (int i = 0; i < 1000; ++i) {
      distinct.insert(kept[i].anyref()->raw());
      EXPECT_EQ(StructRef(*kept[i].anyref()).get(1)->i32(), i);
    }
    EXPECT_EQ(distinct.size(), 1000u);
  }
}

// A store made on another thread (as the driver's large-stack thread does)
// registers it: references held only by that thread's stack survive.
TEST(CollectorThreads, StoreOnAnotherThread) {
  std::string seen;
  std::thread worker([&] {
    Engine engine(Config{true, true});
    Store store(engine);
    auto text = ExternRef::new_(store, "kept");
    for (int i = 0; i < 1000; ++i)
      (void)ExternRef::new_(store, "garbage");
    gc::collect();
    seen = std::string(text->text());
  });
  worker.join();
  EXPECT_EQ(seen, "kept");
}

} // namespace
} // namespace orvel::wasm::testing
