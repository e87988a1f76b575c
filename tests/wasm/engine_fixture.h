// A store and linker for tests that build modules with the encoder and run
// their exports.
#pragma once

#include "wasm/encoder.h"
#include "wasm/engine.h"
#include "wasm/linker.h"
#include "wasm/module.h"
#include "wasm/store.h"
#include "wasm/trap.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace orvel::wasm::testing {

inline const ValType I32 = ValType::i32();
inline const ValType F32 = ValType::f32();

inline ValType ref(uint32_t type, bool nullable = true) {
  return ValType::ref(HeapType::index(type), nullable);
}
inline FieldType field(ValType t, bool mut = true) {
  return {{t}, mut};
}

// Adds a function whose body `body` writes (the final end is added here).
inline uint32_t add_func(Encoder& e, uint32_t type, std::vector<ValType> locals,
                         const std::function<void(Sink&)>& body) {
  Sink s;
  body(s);
  s.end();
  return e.function(type, locals, s.bytes());
}

// An error's kind agrees with its text: a trap reads as its trap's error,
// and no other error reads as a trap.
inline void expect_kind_of_text(const Error& error) {
  if (error.kind == ErrorKind::Trap)
    EXPECT_EQ(error.message, trap_error(error.trap).message);
  else
    EXPECT_FALSE(error.message.starts_with("wasm trap: ")) << error.message;
}

// The name of `trap` in the trap table.
inline std::string_view trap_name(Trap trap) {
  switch (trap) {
#define ORVEL_WASM_TRAP_NAME(name, text)                                                           \
  case Trap::name: return #name;
    ORVEL_WASM_TRAPS(ORVEL_WASM_TRAP_NAME)
#undef ORVEL_WASM_TRAP_NAME
  }
  return "?";
}

struct EngineFixture : ::testing::Test {
  Engine engine{Config{true, true}};
  Store store{engine};
  Linker linker{engine};

  // Compiles and instantiates `e` under `name`; the test fails on an error.
  Instance load(const Encoder& e, const std::string& name = "m") {
    auto module = Module::compile(engine, e.finish());
    if (!module) ADD_FAILURE() << module.error().message;
    if (!module) return Instance(nullptr);
    auto inst = linker.instantiate(store, name, *module);
    if (!inst) ADD_FAILURE() << inst.error().message;
    return inst ? *inst : Instance(nullptr);
  }

  // The debug form of the single result of calling (module, name), or the
  // error: "trap: " and the trap's name for a trap, else the message (whose
  // kind must agree with it).
  std::string call_text(const std::string& module, const std::string& name, std::vector<Val> args) {
    auto item = linker.get(store, module, name);
    if (!item || !item->func()) return "no function " + module + "::" + name;
    auto r = item->func()->call(store, args);
    if (!r) {
      expect_kind_of_text(r.error());
      if (r.error().kind == ErrorKind::Trap)
        return "trap: " + std::string(trap_name(r.error().trap));
      return r.error().message;
    }
    if (r->empty()) return "()";
    return (*r)[0].debug();
  }

  const DefType* func_type(std::vector<ValType> params, std::vector<ValType> results) {
    return engine.types().func(params, results);
  }
};

} // namespace orvel::wasm::testing
