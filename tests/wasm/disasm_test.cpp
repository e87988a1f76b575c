// Each fusion of the translator, pinned in the disassembled internal code of
// a small function: the module, then the code expected of its first function.
#include "engine_fixture.h"
#include "samples.h"

#include "wasm/internal/disasm.h"
#include "wasm/internal/translate.h"

namespace orvel::wasm::testing {
namespace {

struct Case {
  const char* name;
  std::function<void(Encoder&)> build; // defines function 0
  const char* code;
};

// A function of type (params) -> result whose body `body` writes.
void one(Encoder& e, std::vector<ValType> params, ValType result, std::vector<ValType> locals,
         const std::function<void(Sink&)>& body) {
  add_func(e, e.func_type(params, std::vector{result}), locals, body);
}

const Case kCases[] = {
    {"FloatChain", // c + a * b, then - a
     [](Encoder& e) {
       one(e, {F32, F32, F32}, F32, {}, [](Sink& s) {
         s.local_get(2);
         s.local_get(0);
         s.local_get(1);
         s.op(Op::F32Mul);
         s.op(Op::F32Add);
         s.local_get(0);
         s.op(Op::F32Sub);
       });
     },
     "0: F32AddF32Mul s0 s1 s2 s3\n"
     "5: F32Sub s3 s0 s3\n"
     "9: ReturnValue s3\n"},
    {"CastThenRead", // x.0 as (ref null $b), then its field 0
     [](Encoder& e) {
       uint32_t b = e.struct_type(std::vector{field(I32)});
       uint32_t a = e.struct_type(std::vector{field(kStructRef)});
       one(e, {ref(a)}, I32, {}, [&](Sink& s) {
         s.local_get(0);
         s.struct_get(a, 0);
         s.ref_cast(ref(b));
         s.struct_get(b, 0);
       });
     },
     "0: StructGetCastThenStructGet s0 0 s1 1 #0\n"
     "7: StructGet s1 0 s1\n"
     "11: ReturnValue s1\n"},
    {"CastThenCastRead", // (x.0 as (ref null $c))[0] as (ref null $b), then its field 0
     [](Encoder& e) {
       uint32_t b = e.struct_type(std::vector{field(I32)});
       uint32_t c = e.array_type(field(kStructRef));
       uint32_t a = e.struct_type(std::vector{field(kArrayRef)});
       one(e, {ref(a)}, I32, {}, [&](Sink& s) {
         s.local_get(0);
         s.struct_get(a, 0);
         s.ref_cast(ref(c));
         s.i32_const(0);
         s.array_get(c);
         s.ref_cast(ref(b));
         s.struct_get(b, 0);
       });
     },
     "0: StructGetCastThenArrayGetImmCast s0 0 s1 1 #1\n"
     "7: ArrayGetImmCast s1 0 s1 1 #0\n"
     "14: StructGet s1 0 s1\n"
     "18: ReturnValue s1\n"},
    {"CastThenNarrowRead", // rows[i] as (ref null $row), then its f32 element i
     [](Encoder& e) {
       uint32_t row = e.array_type(field(F32));
       uint32_t rows = e.array_type(field(kArrayRef));
       one(e, {ref(rows), I32}, F32, {}, [&](Sink& s) {
         s.local_get(0);
         s.local_get(1);
         s.array_get(rows);
         s.ref_cast(ref(row));
         s.local_get(1);
         s.array_get(row);
       });
     },
     "0: ArrayGetCastThenArrayGet32 s0 s1 s2 1 #0\n"
     "7: ArrayGet32 s2 s1 s2\n"
     "11: ReturnValue s2\n"},
    {"CastBeforeNarrowRead", // (x as (ref null $row))[i]: the cast stays, no Checked form
     [](Encoder& e) {
       uint32_t row = e.array_type(field(F32));
       one(e, {kArrayRef, I32}, F32, {}, [&](Sink& s) {
         s.local_get(0);
         s.ref_cast(ref(row));
         s.local_get(1);
         s.array_get(row);
       });
     },
     "0: RefCastTypeNull s0 s2 #0\n"
     "5: ArrayGet32 s2 s1 s2\n"
     "9: ReturnValue s2\n"},
    {"CompareAndBranch", // if a < 10 then 1 else 2
     [](Encoder& e) {
       one(e, {I32}, I32, {}, [](Sink& s) {
         s.local_get(0);
         s.i32_const(10);
         s.op(Op::I32LtS);
         s.if_(I32);
         s.i32_const(1);
         s.else_();
         s.i32_const(2);
         s.end();
       });
     },
     "0: BrI32GeSImm s0 10 @9\n"
     "4: Const32 1 s1\n"
     "7: ReturnValue s1\n"
     "9: Const32 2 s1\n"
     "12: ReturnValue s1\n"},
    {"StepAndBranch", // do ++i while i < n; i
     [](Encoder& e) {
       one(e, {I32}, I32, {I32}, [](Sink& s) {
         s.loop({});
         samples::count_up(s);
         s.local_get(1);
       });
     },
     "0: StepBrI32LtS s1 1 s0 @0\n"
     "5: ReturnValue s1\n"},
};

class Disassembly : public EngineFixture, public ::testing::WithParamInterface<Case> {};

TEST_P(Disassembly, PinsTheFusion) {
  Encoder e;
  GetParam().build(e);
  auto module = Module::compile(engine, e.finish());
  ASSERT_TRUE(module) << module.error().message;
  CompiledModule code = translate(*module);
  EXPECT_EQ(disassemble(code.funcs[0], code), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(Fusions, Disassembly, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace orvel::wasm::testing
