/*
 * Encodes one module that uses every section the printer emits (types, an import, a function with
 * a nested block, a memory, exports, a declarative element segment and data), prints it and
 * compares the whole text; the expected output shows functions taking their names from imports and
 * exports, and nested instructions indented one step further.
 */
#include "wasm/encoder.h"
#include "wasm/printer.h"

#include <gtest/gtest.h>

namespace orvel::wasm {
namespace {

TEST(Printer, EverySectionIndentedAndNamed) {
  Encoder e;
  uint32_t pair =
      e.struct_type(std::vector<FieldType>{{{ValType::i32()}, true}, {StorageType::i8(), false}});
  uint32_t t = e.func_type(std::vector{ValType::ref(HeapType::index(pair), true)},
                           std::vector{ValType::i32()});
  // The import takes function index 0, so the function defined below gets index 1, as the (;1;) in
  // the expected text shows.
  uint32_t imp = e.import_func("host", "get", t);
  Sink s;
  s.block(ValType::i32());
  s.local_get(0);
  s.ref_cast(ValType::ref(HeapType::index(pair), false));
  s.struct_get_s(pair, 1);
  s.local_get(0);
  s.call(imp);
  s.op(Op::I32Add);
  s.end();
  s.f32_const(0.5f);
  s.drop();
  s.ref_func(imp);
  s.drop();
  s.end();
  uint32_t f = e.function(t, std::vector{ValType::f32()}, s.bytes());
  e.memory({1, 3});
  e.export_("run", ExternKind::Func, f);
  e.export_("memory", ExternKind::Memory, 0);
  e.declare(std::vector{imp});
  // The quote and the zero byte exercise string escaping in the printed data line.
  e.data(8, std::vector<uint8_t>{'a', '"', 0});
  auto text = print(e.finish());
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_EQ(*text, R"((module
  (type (;0;) (struct (field (mut i32)) (field i8)))
  (type (;1;) (func (param (ref null 0)) (result i32)))
  (import "host" "get" (func $host.get (;0;) (type 1) (param (ref null 0)) (result i32)))
  (func $run (;1;) (type 1) (param (ref null 0)) (result i32)
    (local f32)
    block (result i32)
      local.get 0
      ref.cast (ref 0)
      struct.get_s 0 1
      local.get 0
      call $host.get
      i32.add
    end
    f32.const 0.5
    drop
    ref.func $host.get
    drop
  )
  (memory (;0;) 1 3)
  (export "run" (func $run))
  (export "memory" (memory 0))
  (elem (;0;) declare func $host.get)
  (data (;0;) (i32.const 8) "a\"\00")
)
)");
}

} // namespace
} // namespace orvel::wasm
