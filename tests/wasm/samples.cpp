/*
 * Builds WebAssembly binaries for the engine's tests through Encoder and Sink. func appends a
 * body's final end and registers the function, and module_of and single turn a Shape into a module
 * whose one function is exported as "f". valid, invalid and rejected_by_us_only pair each module
 * with a name and the error text expected from it, empty for the valid ones. many_functions and
 * the body helpers at the end emit instruction sequences for other tests, so they depend on the
 * caller's locals, labels and declarations.
 */
#include "samples.h"

#include "wasm/encoder.h"

#include <bit>
#include <functional>
#include <limits>
#include <string_view>

namespace orvel::wasm::samples {

namespace {

using Body = std::function<void(Sink&)>;

const ValType I32 = ValType::i32();
const ValType F32 = ValType::f32();

// Nullable unless told otherwise, so ref(t) is (ref null t) and a non-null reference needs ref(t,
// false).
ValType ref(uint32_t type, bool nullable = true) {
  return ValType::ref(HeapType::index(type), nullable);
}
// Fields are mutable by default; a struct.set on a field built with mut false fails validation, as
// the immutable_field case shows.
FieldType field(ValType t, bool mut = true) {
  return {{t}, mut};
}

// A defined function whose body `body` writes; the final end is added here.
uint32_t func(Encoder& e, uint32_t type, std::vector<ValType> locals, const Body& body) {
  Sink s;
  body(s);
  s.end();
  // Returns the index the encoder assigns, which callers pass to call, ref.func and export_.
  return e.function(type, locals, s.bytes());
}

// A module of struct types (indices 0..) and one function of type
// `params -> results`, exported as "f".
struct Shape {
  // Struct types are encoded before the function type, so entry n here is type index n and ref(0)
  // in params or locals names the first struct.
  std::vector<std::vector<FieldType>> structs = {};
  std::vector<ValType> params = {}, results = {}, locals = {};
  // When set, a one-page memory with no maximum is added, which memory instructions need in order
  // to validate.
  bool memory = false;
};

std::vector<uint8_t> module_of(const Shape& shape, const Body& body) {
  Encoder e;
  for (const std::vector<FieldType>& fields : shape.structs)
    e.struct_type(fields);
  // The function type follows the structs, so its index equals structs.size().
  uint32_t t = e.func_type(shape.params, shape.results);
  uint32_t f = func(e, t, shape.locals, body);
  if (shape.memory) e.memory({1, {}});
  e.export_("f", ExternKind::Func, f);
  return e.finish();
}

std::vector<uint8_t> single(std::vector<ValType> params, std::vector<ValType> results,
                            std::vector<ValType> locals, const Body& body) {
  // Fills Shape by position: no struct types and no memory.
  return module_of({{}, std::move(params), std::move(results), std::move(locals)}, body);
}

// Every instruction of the table that takes no immediate and has `sig`,
// applied to the locals `operands`, its result stored in local `result`.
void each_simple(Sink& s, Sig sig, std::vector<uint32_t> operands, uint32_t result) {
  // Op(i) turns a table position into the instruction, so kOpInfo is indexed by opcode; entries
  // with another signature or with an immediate are skipped.
  for (size_t i = 0; i < std::size(kOpInfo); ++i) {
    if (kOpInfo[i].sig != sig || kOpInfo[i].imm != Imm::None) continue;
    for (uint32_t local : operands)
      s.local_get(local);
    s.op(Op(i));
    // Storing each result at once leaves the stack empty between instructions; the sequence
    // validates only when the locals' types match sig.
    s.local_set(result);
  }
}

// Locals: two i32 parameters, an i32.
std::vector<uint8_t> i32_ops() {
  return single({I32, I32}, {I32}, {I32}, [](Sink& s) {
    // Binary instructions read locals 0 and 1, unary ones local 0, and both kinds write local 2.
    each_simple(s, Sig::II_I, {0, 1}, 2);
    each_simple(s, Sig::I_I, {0}, 2);
    // Each constant is pushed and dropped, so it only travels through the immediate's encoding and
    // decoding; both int32_t extremes are included.
    for (int32_t v : {0, -1, 63, 64, -65, std::numeric_limits<int32_t>::min(),
                      std::numeric_limits<int32_t>::max()}) {
      s.i32_const(v);
      s.drop();
    }
    // The function returns whatever the last instruction in the table stored.
    s.local_get(2);
  });
}

// Locals: two f32 parameters, an i32, an f32.
std::vector<uint8_t> f32_ops() {
  return single({F32, F32}, {F32}, {I32, F32}, [](Sink& s) {
    // Locals 0 and 1 are the f32 parameters, 2 the i32 and 3 the f32: an FF_I comparison reads 0
    // and 1 into 2, and an I_F conversion reads that i32 back from 2 into 3.
    each_simple(s, Sig::FF_F, {0, 1}, 3);
    each_simple(s, Sig::F_F, {0}, 3);
    each_simple(s, Sig::FF_I, {0, 1}, 2);
    each_simple(s, Sig::F_I, {0}, 2);
    each_simple(s, Sig::I_F, {2}, 3);
    // Signed zero, both infinities and NaNs are among the constants; each is dropped after being
    // pushed, so only the immediate's round trip matters.
    for (float v : {1.5f, -0.0f, 0.1f, 1e-45f, 3.4028235e38f,
                    std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                    std::numeric_limits<float>::quiet_NaN(), std::bit_cast<float>(0xffc00001u)}) {
      s.f32_const(v);
      s.drop();
    }
    s.local_get(3);
  });
}

std::vector<uint8_t> control() {
  // Returns twice the factorial of its argument: for 3 the loop leaves local 1 at 6 and local 0 at
  // 0, both selects yield local 1, and 12 is returned.
  return single({I32}, {I32}, {I32}, [](Sink& s) {
    s.i32_const(1);
    s.local_set(1);
    s.block({});
    s.loop({});
    s.local_get(0);
    s.op(Op::I32Eqz);
    // Depth 1 leaves through the block and ends the loop once local 0 reaches zero; the br 0 below
    // jumps back to the loop start.
    s.br_if(1);
    s.local_get(1);
    s.local_get(0);
    s.op(Op::I32Mul);
    s.local_set(1);
    s.local_get(0);
    s.i32_const(1);
    s.op(Op::I32Sub);
    s.local_set(0);
    s.br(0);
    s.end();
    s.end();
    // Local 0 is always zero after the loop, so the if takes its else arm; the unreachable arm
    // still validates because unreachable makes the stack polymorphic.
    s.local_get(0);
    s.if_(I32);
    s.unreachable();
    s.else_();
    s.local_get(1);
    s.end();
    s.local_get(1);
    s.local_get(0);
    s.select();
    s.local_get(0);
    s.local_get(1);
    s.local_get(0);
    // With local 0 (zero) as the condition, select returns its second operand, local 1.
    s.select(I32);
    s.op(Op::I32Add);
    s.local_tee(1);
    // local.tee keeps the sum in local 1 and hands it to the if as its condition.
    s.if_({});
    s.op(Op::Nop);
    s.end();
    s.block(I32);
    s.local_get(1);
    s.local_get(0);
    // The condition is zero, so the branch is not taken and local 1 falls through as the block's
    // value.
    s.br_if(0);
    s.end();
    s.drop();
    s.local_get(1);
    s.return_();
  });
}

// Code after unconditional branches: the operand stack is polymorphic there.
std::vector<uint8_t> dead_code() {
  return single({I32}, {I32}, {}, [](Sink& s) {
    s.block(I32);
    s.local_get(0);
    s.br(0);
    // Reached only after br; the add has no real operands yet validates.
    s.op(Op::I32Add);
    s.end();
    s.block({});
    s.unreachable();
    // After unreachable, f32.neg validates without an f32 on the stack.
    s.op(Op::F32Neg);
    s.drop();
    s.end();
    s.return_();
    // After return even a select with no operands validates, and the trailing constant satisfies
    // the i32 result.
    s.select();
    s.drop();
    s.i32_const(3);
  });
}

// Struct and array types, packed storage, references, casts and the closure
// call sequence of the code generator.
std::vector<uint8_t> gc() {
  Encoder e;
  // Field 1 is an immutable i8 and field 2 a mutable i16, so both packed reads and an immutable
  // field appear.
  uint32_t rec = e.struct_type(std::vector<FieldType>{field(I32),
                                                      {StorageType::i8(), false},
                                                      {StorageType::i16(), true},
                                                      field(F32),
                                                      field(kExternRef)});
  uint32_t ints = e.array_type(field(I32));
  uint32_t recs = e.array_type(field(ref(rec)));
  uint32_t bytes = e.array_type({StorageType::i8(), false});
  uint32_t fn = e.func_type(std::vector{kStructRef, I32}, std::vector{I32});
  uint32_t closure = e.struct_type(std::vector{field(kFuncRef), field(kStructRef)});
  uint32_t main = e.func_type({}, std::vector{I32});
  uint32_t empty = e.struct_type({});
  uint32_t table = e.struct_type(std::vector{field(ref(fn), false)});
  uint32_t callee = func(e, fn, {}, [](Sink& s) { s.local_get(1); });
  // main has no parameters, so these are locals 0 to 3; local 3 is non-null and must be set before
  // it is read.
  std::vector<ValType> locals = {ref(rec), ref(ints), ref(closure), ref(rec, false)};
  uint32_t f = func(e, main, locals, [&](Sink& s) {
    s.i32_const(1);
    s.i32_const(2);
    s.i32_const(3);
    s.f32_const(1);
    s.ref_null(HeapKind::NoExtern);
    // Operands go in field order: 1, 2, 3, 1.0 and a null externref.
    s.struct_new(rec);
    s.local_tee(3); // a non-null local, set before its first read
    s.local_set(0);
    s.local_get(3);
    s.struct_get(rec, 0);
    s.local_get(0);
    s.struct_get_s(rec, 1);
    // The reads sum 1 + 2 + 3 = 6 before the drop; field 1 is read signed and field 2 unsigned.
    s.op(Op::I32Add);
    s.local_get(0);
    s.struct_get_u(rec, 2);
    s.op(Op::I32Add);
    s.drop();
    s.local_get(0);
    s.i32_const(5);
    // Field 0 is the one written, since field 1 is immutable.
    s.struct_set(rec, 0);
    // Every field of rec has a default (zero for numbers, null for the externref), which
    // struct.new_default requires.
    s.struct_new_default(rec);
    s.drop();
    // Arrays.
    s.i32_const(7);
    s.i32_const(3);
    // array.new takes the fill value, then the length: three copies of 7.
    s.array_new(ints);
    s.local_set(1);
    s.i32_const(1);
    s.i32_const(2);
    s.array_new_fixed(ints, 2);
    s.drop();
    s.i32_const(4);
    // Four null references, since recs holds nullable rec references.
    s.array_new_default(recs);
    s.drop();
    s.local_get(1);
    s.i32_const(0);
    s.array_get(ints);
    s.drop();
    s.local_get(1);
    s.i32_const(0);
    s.i32_const(9);
    s.array_set(ints);
    s.local_get(1);
    s.array_len();
    s.drop();
    s.i32_const(65);
    s.i32_const(66);
    s.array_new_fixed(bytes, 2);
    s.i32_const(1);
    // The immutable i8 array [65, 66] is read unsigned at index 1.
    s.array_get_u(bytes);
    s.drop();
    s.i32_const(-1);
    s.array_new_fixed(bytes, 1);
    s.i32_const(0);
    // -1 stored in an i8 and read back signed is -1 again.
    s.array_get_s(bytes);
    s.drop();
    // A closure without captures, then a call through it.
    s.ref_func(callee);
    s.struct_new(empty);
    s.struct_new(closure);
    s.local_set(2);
    s.local_get(2);
    s.struct_get(closure, 1);
    s.i32_const(3);
    s.local_get(2);
    s.struct_get(closure, 0);
    // Field 0 is a plain funcref, so it must be cast to a non-null (ref fn) before call_ref
    // accepts it.
    s.ref_cast(ref(fn, false));
    s.call_ref(fn);
    s.drop();
    s.ref_func(callee);
    // A struct whose immutable field holds a nullable reference to fn; the field is read back and
    // tested for null.
    s.struct_new(table);
    s.struct_get(table, 0);
    s.ref_is_null();
    s.drop();
    // Tests and casts.
    s.local_get(0);
    // Local 0 holds a non-null rec here, so both tests give 1 and so does their and.
    s.ref_test(ref(rec, false));
    s.local_get(0);
    s.ref_test(ref(rec));
    s.op(Op::I32And);
    s.drop();
    s.local_get(0);
    // The casts climb from rec to struct to a non-null eq reference, each of which a rec object
    // passes.
    s.ref_cast(ref(rec));
    s.ref_cast(kStructRef);
    s.ref_cast(ValType::ref(HeapKind::Eq, false));
    s.drop();
    s.local_get(0);
    s.op(Op::RefAsNonNull);
    s.local_get(0);
    // ref.eq compares the object with itself after ref.as_non_null.
    s.op(Op::RefEq);
    s.drop();
    // A null of each kind in the any hierarchy, tested with ref.is_null.
    for (HeapKind k :
         {HeapKind::None, HeapKind::Any, HeapKind::Eq, HeapKind::Struct, HeapKind::Array}) {
      s.ref_null(k);
      s.ref_is_null();
      s.drop();
    }
    // Nulls of the func and extern hierarchies are only pushed and dropped.
    for (HeapKind k : {HeapKind::Func, HeapKind::NoFunc, HeapKind::Extern, HeapKind::NoExtern}) {
      s.ref_null(k);
      s.drop();
    }
    s.ref_null(HeapType::index(rec));
    s.ref_null(HeapType::index(rec));
    s.i32_const(1);
    // Reference operands need the typed select; the untyped form takes numeric operands only.
    s.select(ref(rec));
    s.drop();
    s.i32_const(0);
  });
  // The ref.func on callee needs the function declared, as the undeclared_ref_func case shows.
  e.declare(std::vector{callee});
  e.export_("gc", ExternKind::Func, f);
  return e.finish();
}

std::vector<uint8_t> memory() {
  Encoder e;
  uint32_t t = e.func_type(std::vector{I32}, std::vector{I32});
  uint32_t f = func(e, t, {}, [](Sink& s) {
    s.local_get(0);
    // mem takes the opcode, an offset and, where given, an alignment exponent: i32.load at offset
    // 4, then byte loads at offsets 0 and 1 with exponent 0.
    s.mem(Op::I32Load, 4);
    s.local_get(0);
    s.mem(Op::I32Load8S, 0, 0);
    s.op(Op::I32Add);
    s.local_get(0);
    s.mem(Op::I32Load8U, 1, 0);
    s.op(Op::I32Add);
    s.local_set(0);
    s.local_get(0);
    s.i32_const(1);
    // i32.store at offset 8 with alignment exponent 1.
    s.mem(Op::I32Store, 8, 1);
    s.local_get(0);
    s.local_get(0);
    s.mem(Op::I32Store8, 0, 0);
    s.memory_size();
    // memory.grow takes the current size as its delta, and its result is the function's value.
    s.memory_grow();
  });
  // One page at least, two at most.
  e.memory({1, 2});
  e.export_("load", ExternKind::Func, f);
  e.export_("memory", ExternKind::Memory, 0);
  std::string_view hello = "hello";
  e.data(0, std::span(reinterpret_cast<const uint8_t*>(hello.data()), hello.size()));
  // Four bytes at 65532 end exactly at the first page's end, 65536; the quote and the backslash
  // need escaping when the data is printed.
  e.data(65532, std::vector<uint8_t>{0, 0xff, '"', '\\'});
  return e.finish();
}

// The shape of a compiled function: host imports, its own import, one
// function exported with the memory, a declarative segment, string data.
std::vector<uint8_t> codegen_shape() {
  Encoder e;
  uint32_t alloc_t = e.func_type(std::vector{kStructRef, I32, I32}, std::vector{kExternRef});
  uint32_t self_t = e.func_type(std::vector{kStructRef, I32}, std::vector{I32});
  uint32_t empty = e.struct_type({});
  uint32_t closure = e.struct_type(std::vector{field(kFuncRef), field(kStructRef)});
  // alloc and count are imported as function indices 0 and 1, so the function defined below is
  // index 2.
  uint32_t alloc = e.import_func("host", "alloc_string", alloc_t);
  uint32_t self = e.import_func("host", "count", self_t);
  // Parameters are the env (0) and an i32 (1); locals 2 and 3 hold an externref and a closure.
  uint32_t f = func(e, self_t, {kExternRef, ref(closure)}, [&](Sink& s) {
    s.block({});
    s.struct_new(empty);
    s.i32_const(0);
    s.i32_const(2);
    // The arguments (0, 2) here and (2, 1) below match the offsets and lengths of the two data
    // segments.
    s.call(alloc);
    s.local_set(2);
    s.local_get(1);
    // Both arms leave through br 1 to the outer block, so the if's i32 result and the drop after
    // it validate but never run.
    s.if_(I32);
    s.ref_func(self);
    s.struct_new(empty);
    s.struct_new(closure);
    s.local_set(3);
    s.struct_new(empty);
    s.local_get(1);
    s.i32_const(1);
    s.op(Op::I32Sub);
    s.call(self);
    s.br(1);
    s.else_();
    s.br(1);
    s.end();
    s.drop();
    s.end();
    s.struct_new(empty);
    s.i32_const(2);
    s.i32_const(1);
    s.call(alloc);
    s.local_set(2);
    s.i32_const(0);
    s.return_();
  });
  e.memory({1, {}});
  e.export_("count", ExternKind::Func, f);
  e.export_("memory", ExternKind::Memory, 0);
  // Declared so that the body's ref.func on the import validates.
  e.declare(std::vector{self});
  e.data(0, std::vector<uint8_t>{'h', 'i'});
  e.data(2, std::vector<uint8_t>{'x'});
  return e.finish();
}

} // namespace

// Function i counts up to its first argument, builds a struct and an array
// and calls function i - 1: it ends for every argument.
std::vector<uint8_t> many_functions(uint32_t count) {
  Encoder e;
  uint32_t t = e.func_type(std::vector{I32, I32}, std::vector{I32});
  uint32_t pair = e.struct_type(std::vector{field(I32), field(F32)});
  uint32_t ints = e.array_type(field(I32));
  for (uint32_t i = 0; i < count; ++i) {
    // Locals 2 to 4 follow the two parameters: a counter, a pair and an i32 array; with no imports
    // function i has index i, so call(i - 1) reaches the one built just before.
    func(e, t, {I32, ref(pair), ref(ints)}, [&](Sink& s) {
      s.i32_const(0);
      s.local_set(2);
      s.block({});
      s.loop({});
      s.local_get(2);
      s.local_get(0);
      s.op(Op::I32GeS);
      // Leaves once the counter reaches the first argument; for a non-positive argument the
      // counter stays 0.
      s.br_if(1);
      s.local_get(2);
      s.i32_const(1);
      s.op(Op::I32Add);
      s.local_set(2);
      s.br(0);
      s.end();
      s.end();
      // For i = 0 and arguments (2, 3): the counter stops at 2, local 2 becomes 2 + 3 = 5, length
      // plus local 2 gives 4 + 5 = 9, 9 xor 0 is 9, 2 & 3 picks local 2, and 9 xor 5 returns 12.
      s.local_get(0);
      s.local_get(1);
      s.op(Op::F32ConvertI32S);
      s.struct_new(pair);
      s.local_set(3);
      s.local_get(3);
      s.struct_get(pair, 0);
      s.local_get(3);
      s.struct_get(pair, 1);
      s.op(Op::I32TruncF32S);
      s.op(Op::I32Add);
      s.local_set(2);
      s.local_get(2);
      s.i32_const(4);
      s.array_new(ints);
      s.local_tee(4);
      s.i32_const(1);
      s.local_get(2);
      s.array_set(ints);
      s.local_get(4);
      s.array_len();
      s.local_get(2);
      s.op(Op::I32Add);
      if (i > 0) {
        s.local_get(0);
        s.i32_const(1);
        // Each call passes 1 as the second argument, and the chain of calls is at most i deep,
        // ending at function 0.
        s.call(i - 1);
        s.op(Op::I32Add);
      }
      s.i32_const(int32_t(i));
      s.op(Op::I32Xor);
      s.local_get(0);
      s.i32_const(3);
      s.op(Op::I32And);
      s.if_(I32);
      s.local_get(2);
      s.else_();
      s.local_get(1);
      s.end();
      s.op(Op::I32Xor);
    });
  }
  // count must be positive: for 0 the export index wraps around.
  e.export_("f", ExternKind::Func, count - 1);
  return e.finish();
}

namespace {

std::vector<uint8_t> truncated(std::vector<uint8_t> bytes, size_t drop) {
  // drop must not exceed the size.
  bytes.resize(bytes.size() - drop);
  return bytes;
}

// The code generator's struct type, written with a raw type section entry.
std::vector<uint8_t> with_type_entry(std::vector<uint8_t> entry) {
  std::vector<uint8_t> bytes = {0x00, 0x61, 0x73, 0x6D, 0x01, 0x00, 0x00, 0x00, 0x01};
  // The section size counts the entry and the count byte pushed next, written as a single byte,
  // which reads as a LEB128 size only while entry.size() + 1 stays under 128.
  bytes.push_back(uint8_t(entry.size() + 1));
  bytes.push_back(1);
  bytes.insert(bytes.end(), entry.begin(), entry.end());
  return bytes;
}

} // namespace

std::vector<Sample> invalid() {
  struct Case {
    const char* name;
    Shape shape;
    Body body;
    const char* error;
    // Marks modules that Binaryen validates although this engine rejects them.
    bool binaryen_accepts = false;
  };
  const std::vector<FieldType> const_i32 = {field(I32, false)};
  const std::vector<FieldType> mut_i32 = {field(I32)};
  const std::vector<FieldType> mut_f32 = {field(F32)};
  const Case cases[] = {
      {"operand_type",
       {{}, {F32}, {I32}},
       [](Sink& s) {
         s.local_get(0);
         s.i32_const(1);
         s.op(Op::I32Add);
       },
       "expected i32 but found f32"},
      {"result_type",
       {{}, {}, {I32}},
       [](Sink& s) { s.f32_const(1); },
       "expected i32 but found f32"},
      {"stack_underflow",
       {{}, {}, {I32}},
       [](Sink& s) { s.op(Op::I32Eqz); },
       "expected an operand of type i32"},
      {"values_left", {}, [](Sink& s) { s.i32_const(1); }, "values remain"},
      {"branch_depth",
       {},
       [](Sink& s) {
         s.block({});
         // The function body counts as a block, so with one explicit block depths 0 and 1 exist
         // and 2 does not.
         s.br(2);
         s.end();
       },
       "branch depth 2 exceeds the 2 enclosing blocks"},
      {"branch_value",
       {},
       [](Sink& s) {
         s.block(I32);
         s.f32_const(0);
         s.br(0);
         s.end();
         s.drop();
       },
       "expected i32 but found f32"},
      {"if_without_else",
       {{}, {}, {I32}},
       [](Sink& s) {
         s.i32_const(1);
         // An if with a result needs an else arm to supply that result when the condition is
         // false.
         s.if_(I32);
         s.i32_const(2);
         s.end();
       },
       "needs an else"},
      {"local_index",
       {{}, {I32}, {}, {F32}},
       [](Sink& s) {
         // One i32 parameter and one f32 local give two locals, indices 0 and 1.
         s.local_get(2);
         s.drop();
       },
       "local index 2 out of range (2 locals)"},
      {"local_type",
       {{}, {I32}, {}, {F32}},
       [](Sink& s) {
         s.local_get(0);
         s.local_set(1);
       },
       "expected f32 but found i32"},
      {"function_index",
       {},
       [](Sink& s) { s.call(7); },
       "function index 7 out of range (1 functions)"},
      {"type_index",
       {},
       [](Sink& s) {
         // No struct types are defined, so index 9 names nothing.
         s.struct_new(9);
         s.drop();
       },
       "type index 9 out of range"},
      {"immutable_field",
       {{const_i32}, {ref(0)}},
       [](Sink& s) {
         s.local_get(0);
         s.i32_const(1);
         s.struct_set(0, 0);
       },
       "field 0 is immutable"},
      {"field_index",
       {{mut_i32}, {ref(0)}, {I32}},
       [](Sink& s) {
         s.local_get(0);
         s.struct_get(0, 1);
       },
       "field index 1 out of range (1 fields)"},
      {"struct_operand",
       {{mut_i32, mut_f32}, {ref(0)}, {F32}},
       [](Sink& s) {
         s.local_get(0);
         // struct.get on type 1 is given a reference to type 0.
         s.struct_get(1, 0);
       },
       "expected (ref null 1) but found (ref null 0)"},
      {"nullable_to_non_null",
       {{{}}, {ref(0)}, {ref(0, false)}},
       [](Sink& s) { s.local_get(0); },
       "expected (ref 0) but found (ref null 0)"},
      {"cast_hierarchy",
       {{}, {kExternRef}},
       [](Sink& s) {
         s.local_get(0);
         // externref and structref lie in different hierarchies, so no cast links them.
         s.ref_cast(kStructRef);
         s.drop();
       },
       "different type hierarchies"},
      {"unset_non_null_local",
       {{{}}, {}, {}, {ref(0, false)}},
       [](Sink& s) {
         // A non-null local has no default, so reading it before any set is rejected.
         s.local_get(0);
         s.drop();
       },
       "local 0 is read before it is set"},
      {"load_without_memory",
       {{}, {I32}, {I32}},
       [](Sink& s) {
         s.local_get(0);
         s.mem(Op::I32Load, 0);
       },
       "no memory is defined"},
      {"alignment",
       {{}, {I32}, {I32}, {}, true},
       [](Sink& s) {
         s.local_get(0);
         s.mem(Op::I32Load, 0, 3);
       },
       "alignment 2**3 exceeds the natural 2**2"},
  };
  std::vector<Sample> out;
  for (const Case& c : cases)
    out.push_back({c.name, module_of(c.shape, c.body), c.error, c.binaryen_accepts});

  // The body's end is the last byte before the (empty) data section; it
  // becomes a nop with every size unchanged.
  std::vector<uint8_t> no_end = single({}, {}, {}, [](Sink&) {});
  no_end[no_end.size() - 4] = 0x01;
  out.push_back({"missing_end", no_end, "function 0: the body ends before its final end"});
  // Dropping the final byte leaves the last section's declared size larger than the bytes
  // remaining.
  out.push_back({"truncated_section", truncated(memory(), 1), "exceeds the remaining"});
  out.push_back({"truncated_header", truncated(Encoder().finish(), 30), "unexpected end of input"});
  out.push_back(
      {"bad_magic", {0x00, 0x61, 0x73, 0x6E, 0x01, 0x00, 0x00, 0x00}, "bad magic number"});
  // Binaryen lets an undeclared reference pass; V8 does not.
  Encoder refs;
  uint32_t t = refs.func_type({}, {});
  func(refs, t, {}, [](Sink& s) {
    // Function 1 exists but no segment declares it.
    s.ref_func(1);
    s.drop();
  });
  func(refs, t, {}, [](Sink&) {});
  out.push_back({"undeclared_ref_func", refs.finish(), "function 1 is not declared", true});
  Encoder twice;
  uint32_t f = func(twice, twice.func_type({}, {}), {}, [](Sink&) {});
  twice.export_("a", ExternKind::Func, f);
  // The same name exported twice.
  twice.export_("a", ExternKind::Func, f);
  out.push_back({"duplicate_export", twice.finish(), "duplicate export name \"a\""});
  out.push_back({"forward_type_reference", with_type_entry({0x5F, 0x01, 0x63, 0x05, 0x01}),
                 "type index 5 out of range (0 types defined before this point)"});
  return out;
}

std::vector<Sample> rejected_by_us_only() {
  Encoder data;
  data.memory({1, {}});
  // Two bytes at 65535 reach 65537, past the single 65536-byte page.
  data.data(65535, std::vector<uint8_t>{1, 2});
  return {
      {"data_out_of_bounds", data.finish(), "outside the memory's 1 pages"},
      {"rec_group", with_type_entry({0x4E, 0x02, 0x5F, 0x00, 0x5F, 0x00}),
       "recursion groups of more than one type are not supported"},
      {"non_final", with_type_entry({0x50, 0x00, 0x5F, 0x00}), "non-final types are not supported"},
      {"self_reference", with_type_entry({0x5F, 0x01, 0x63, 0x00, 0x01}),
       "type 0 refers to itself: recursive types are not supported"},
  };
}

std::vector<Sample> valid() {
  // An empty error string marks a module expected to validate.
  return {
      {"empty", Encoder().finish(), ""},
      {"i32_ops", i32_ops(), ""},
      {"f32_ops", f32_ops(), ""},
      {"control", control(), ""},
      {"dead_code", dead_code(), ""},
      {"gc", gc(), ""},
      {"memory", memory(), ""},
      {"codegen_shape", codegen_shape(), ""},
      {"many_functions", many_functions(20), ""},
  };
}

// Opens no loop: the caller opens the label this end closes. Inside a loop, br_if 0 repeats while
// the incremented local 1 is below local 0; from local 1 at 0 with local 0 at 3 it runs three
// times and leaves local 1 at 3, and for local 0 at most 1 it runs once.
void count_up(Sink& s) {
  s.local_get(1);
  s.i32_const(1);
  s.op(Op::I32Add);
  s.local_tee(1);
  s.local_get(0);
  s.op(Op::I32LtS);
  s.br_if(0);
  s.end();
}

// Pushes local 0 minus k, then calls self directly or, given ref_type, through ref.func and
// call_ref; that path needs self declared in the module.
void call_self_on(Sink& s, int32_t k, uint32_t self, std::optional<uint32_t> ref_type) {
  s.local_get(0);
  s.i32_const(k);
  s.op(Op::I32Sub);
  if (ref_type) {
    s.ref_func(self);
    s.call_ref(*ref_type);
  } else {
    s.call(self);
  }
}

// Returns n below 2 unchanged, else f(n - 1) + f(n - 2): an argument of 5 gives 5 after 15 calls.
void fib_body(Sink& s, uint32_t self, std::optional<uint32_t> ref_type) {
  s.local_get(0);
  s.i32_const(2);
  s.op(Op::I32LtS);
  s.if_(I32);
  s.local_get(0);
  s.else_();
  for (int k : {1, 2})
    call_self_on(s, k, self, ref_type);
  s.op(Op::I32Add);
  s.end();
}

// Each call counts down by one and adds one on the way back, so 3 returns 3 after four calls.
void count_body(Sink& s, uint32_t self, std::optional<uint32_t> ref_type) {
  s.local_get(0);
  s.op(Op::I32Eqz);
  s.if_(I32);
  s.i32_const(0);
  s.else_();
  call_self_on(s, 1, self, ref_type);
  s.i32_const(1);
  s.op(Op::I32Add);
  s.end();
}

// Local 1 must be a nullable reference able to hold both struct types and the array, since it
// keeps its null default when local 0 is not 1, 2 or 3.
void pick_object_body(Sink& s, uint32_t point, uint32_t other, uint32_t array) {
  auto when = [&](int32_t k, const std::function<void()>& make) {
    s.local_get(0);
    s.i32_const(k);
    s.op(Op::I32Eq);
    s.if_({});
    make();
    s.local_set(1);
    s.end();
  };
  // point is built as {1, 0.0}, so a cast to it followed by a read of field 0 gives 1.
  when(1, [&] {
    s.i32_const(1);
    s.f32_const(0);
    s.struct_new(point);
  });
  when(2, [&] {
    s.i32_const(1);
    s.i32_const(2);
    s.struct_new(other);
  });
  when(3, [&] {
    // A zero-length array: any element read from it traps out of bounds.
    s.i32_const(0);
    s.array_new_default(array);
  });
  s.local_get(1);
}

} // namespace orvel::wasm::samples
