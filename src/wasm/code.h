// The internal code that the interpreter runs: a flat stream of 32-bit words
// per function. Each instruction is its handler word followed by operands;
// slot operands index the frame (locals first, then one slot per operand
// stack position). Branch targets are word offsets from the branch's first word.
// A call's last operand is the slot its caller takes the first result in
// (the frame base when the callee has no result or several).
#pragma once

#include "wasm/heap.h"
#include "wasm/types.h"

#include <cstdint>
#include <vector>

namespace orvel::wasm {

// The i32 comparisons that fuse with a following br_if.
#define ORVEL_WASM_I32_COMPARES(X)                                                                 \
  X(I32Eq, a == b)                                                                                 \
  X(I32Ne, a != b)                                                                                 \
  X(I32LtS, a < b)                                                                                 \
  X(I32LtU, uint32_t(a) < uint32_t(b))                                                             \
  X(I32GtS, a > b)                                                                                 \
  X(I32GtU, uint32_t(a) > uint32_t(b))                                                             \
  X(I32LeS, a <= b)                                                                                \
  X(I32LeU, uint32_t(a) <= uint32_t(b))                                                            \
  X(I32GeS, a >= b)                                                                                \
  X(I32GeU, uint32_t(a) >= uint32_t(b))

// The i32 arithmetic whose result can feed a chained operator (below).
#define ORVEL_WASM_I32_ARITH(X)                                                                    \
  X(I32Add, int32_t(uint32_t(a) + uint32_t(b)))                                                    \
  X(I32Sub, int32_t(uint32_t(a) - uint32_t(b)))                                                    \
  X(I32Mul, int32_t(uint32_t(a) * uint32_t(b)))                                                    \
  X(I32And, (a & b))                                                                               \
  X(I32Or, a | b)                                                                                  \
  X(I32Xor, a ^ b)                                                                                 \
  X(I32Shl, int32_t(uint32_t(a) << (b & 31)))                                                      \
  X(I32ShrS, a >> (b & 31))                                                                        \
  X(I32ShrU, int32_t(uint32_t(a) >> (b & 31)))

// The i32 operators with two operands, as X(name, expression over a and b).
// Each has a slot-slot form and a slot-immediate form.
#define ORVEL_WASM_I32_BINOPS(X)                                                                   \
  ORVEL_WASM_I32_ARITH(X)                                                                          \
  X(I32Rotl, int32_t(std::rotl(uint32_t(a), b & 31)))                                              \
  X(I32Rotr, int32_t(std::rotr(uint32_t(a), b & 31)))                                              \
  ORVEL_WASM_I32_COMPARES(X)

// The commutative operators that take the result of arithmetic operator
// `inner` straight from it, as C(outer, inner): one instruction for both.
#define ORVEL_WASM_I32_CHAINS_OF(C, inner)                                                         \
  C(I32Add, inner) C(I32Mul, inner) C(I32And, inner) C(I32Or, inner) C(I32Xor, inner)

// The i32 operators with one operand: X(name, expression over a).
#define ORVEL_WASM_I32_UNOPS(X)                                                                    \
  X(I32Eqz, a == 0)                                                                                \
  X(I32Clz, std::countl_zero(uint32_t(a)))                                                         \
  X(I32Ctz, std::countr_zero(uint32_t(a)))                                                         \
  X(I32Popcnt, std::popcount(uint32_t(a)))                                                         \
  X(I32Extend8S, int32_t(int8_t(a)))                                                               \
  X(I32Extend16S, int32_t(int16_t(a)))

// The f32 operators: X(name, result field, expression over a and b). Each
// has a slot-slot form and a slot-immediate form (the immediate's bits).
#define ORVEL_WASM_F32_BINOPS(X)                                                                   \
  X(F32Add, f32, a + b)                                                                            \
  X(F32Sub, f32, a - b)                                                                            \
  X(F32Mul, f32, a* b)                                                                             \
  X(F32Div, f32, a / b)                                                                            \
  X(F32Min, f32, f32_min(a, b))                                                                    \
  X(F32Max, f32, f32_max(a, b))                                                                    \
  X(F32Copysign, f32, std::copysign(a, b))                                                         \
  X(F32Eq, i32, a == b)                                                                            \
  X(F32Ne, i32, a != b)                                                                            \
  X(F32Lt, i32, a < b)                                                                             \
  X(F32Gt, i32, a > b)                                                                             \
  X(F32Le, i32, a <= b)                                                                            \
  X(F32Ge, i32, a >= b)

// The f32 arithmetic whose result can feed a chained f32 operator, which
// takes it as its second operand: C(outer, inner).
#define ORVEL_WASM_F32_ARITH(X) X(F32Add, a + b) X(F32Sub, a - b) X(F32Mul, a* b)
#define ORVEL_WASM_F32_CHAINS_OF(C, inner) C(F32Add, inner) C(F32Sub, inner) C(F32Mul, inner)

// X(name, operand field, result field, expression over a).
#define ORVEL_WASM_NUM_UNOPS(X)                                                                    \
  X(F32Abs, f32, f32, std::fabs(a))                                                                \
  X(F32Neg, f32, f32, -a)                                                                          \
  X(F32Ceil, f32, f32, std::ceil(a))                                                               \
  X(F32Floor, f32, f32, std::floor(a))                                                             \
  X(F32Trunc, f32, f32, std::trunc(a))                                                             \
  X(F32Nearest, f32, f32, std::nearbyint(a))                                                       \
  X(F32Sqrt, f32, f32, std::sqrt(a))                                                               \
  X(F32ConvertI32S, i32, f32, float(a))                                                            \
  X(F32ConvertI32U, i32, f32, float(uint32_t(a)))

// Every internal instruction: X(name, operand count), expanded with a macro
// named X. Operands in order; slots are written s, immediates i, and p for a
// canonical type pointer in two words (low word first).
#define ORVEL_WASM_CODE(X)                                                                         \
  X(Unreachable, 0) /* trap */                                                                     \
  X(Br, 1)          /* goto i0 */                                                                  \
  X(BrIfNz, 2)      /* if s0 != 0 goto i1 */                                                       \
  X(BrIfZ, 2)       /* if s0 == 0 goto i1 */                                                       \
  X(Return, 0)      /* results are in slots 0..; pop the frame */                                  \
  X(ReturnValue, 1) /* slot 0 := s0, then as Return */                                             \
  X(Call, 3)        /* call function i0 with its frame at slot s1, first result to s2 */           \
  X(CallRef, 3)     /* call the function in s0 (null traps), frame at s1, first result to s2 */    \
  X(CallClosure, 7) /* s0.field[i2] to slot s5, then as CallField of s0.field[i1], type p3 */      \
  X(CallField, 6)   /* call s0.field[i1] (null traps), a non-null p2; frame s4, result s5 */       \
  X(Copy, 2)        /* s1 := s0 */                                                                 \
  X(Const32, 2)     /* s1 := i0 (i32 or f32 bits) */                                               \
  X(ConstNull, 1)   /* s0 := null */                                                               \
  X(Select, 4)      /* s3 := s2 ? s0 : s1 */                                                       \
  ORVEL_WASM_I32_BINOPS(ORVEL_WASM_CODE_BINOP)                                                     \
  ORVEL_WASM_I32_COMPARES(ORVEL_WASM_CODE_BRCMP)                                                   \
  ORVEL_WASM_I32_ARITH(ORVEL_WASM_CODE_CHAINS)                                                     \
  ORVEL_WASM_F32_ARITH(ORVEL_WASM_CODE_F32_CHAINS)                                                 \
  X(I32DivS, 3) /* s2 := s0 / s1, traps on zero and overflow */                                    \
  X(I32DivU, 3) /* s2 := s0 / s1 unsigned, traps on zero */                                        \
  X(I32RemS, 3) /* s2 := s0 % s1, traps on zero */                                                 \
  X(I32RemU, 3) /* s2 := s0 % s1 unsigned, traps on zero */                                        \
  ORVEL_WASM_I32_UNOPS(ORVEL_WASM_CODE_UNOP)                                                       \
  ORVEL_WASM_F32_BINOPS(ORVEL_WASM_CODE_F32)                                                       \
  ORVEL_WASM_NUM_UNOPS(ORVEL_WASM_CODE_NUM)                                                        \
  X(I32TruncF32S, 2)     /* s1 := trunc s0, traps on NaN and overflow */                           \
  X(I32TruncF32U, 2)     /* s1 := trunc s0 unsigned, traps on NaN and overflow */                  \
  X(Load, 3)             /* s2 := mem32[s0 + i1] */                                                \
  X(Load8S, 3)           /* s2 := sign-extended mem8[s0 + i1] */                                   \
  X(Load8U, 3)           /* s2 := zero-extended mem8[s0 + i1] */                                   \
  X(Store, 3)            /* mem32[s0 + i2] := s1 */                                                \
  X(Store8, 3)           /* mem8[s0 + i2] := s1 */                                                 \
  X(MemorySize, 1)       /* s0 := pages */                                                         \
  X(MemoryGrow, 2)       /* s1 := old pages or -1; grows by s0 */                                  \
  X(RefIsNull, 2)        /* s1 := s0 == null */                                                    \
  X(RefFunc, 2)          /* s1 := function i0 */                                                   \
  X(RefEq, 3)            /* s2 := s0 == s1 */                                                      \
  X(RefAsNonNull, 2)     /* s1 := s0, traps on null */                                             \
  X(RefTest, 4)          /* s1 := s0 passes test i2 (pool i3) */                                   \
  X(RefCast, 4)          /* s1 := s0, traps unless it passes test i2 (pool i3) */                  \
  X(RefCastType, 4)      /* s1 := s0, traps unless non-null of type p2 */                          \
  X(RefCastTypeNull, 4)  /* s1 := s0, traps unless null or of type p2 */                           \
  X(StructNew, 2)        /* s1 := new struct (pool i0) from the slots after, one per field */      \
  X(StructNewDefault, 2) /* s1 := new struct (pool i0), zeroed */                                  \
  ORVEL_WASM_READS(ORVEL_WASM_CODE_READ)                                                           \
  ORVEL_WASM_READS(ORVEL_WASM_CODE_READ_PAIRS)                                                     \
  X(StructGetS, 4)      /* s2 := sign-extended low i3 bits of s0.field[i1] */                      \
  X(StructGetU, 4)      /* s2 := zero-extended low i3 bits of s0.field[i1] */                      \
  X(StructSet, 3)       /* s0.field[i1] := s2, traps on null */                                    \
  X(ArrayNew, 4)        /* s3 := new array (pool i0) of s2 copies of s1 */                         \
  X(ArrayNewDefault, 3) /* s2 := new array (pool i0) of s1 zeroes */                               \
  X(ArrayNewFixed, 4)   /* s3 := new array (pool i0) from i2 slots at s1 */                        \
  X(ArrayGetS, 4)       /* s2 := sign-extended low i3 bits of s0[s1] */                            \
  X(ArrayGetU, 4)       /* s2 := zero-extended low i3 bits of s0[s1] */                            \
  X(ArraySet, 3)        /* s0[s1] := s2 */                                                         \
  X(ArrayLen, 2)        /* s1 := length of s0, traps on null */

// The reads of a field or an element: X(name, what s2 := reads).
#define ORVEL_WASM_READS(X)                                                                        \
  X(StructGet, s0.field[i1] /* traps on null */)                                                   \
  X(ArrayGet, s0[s1] /* traps on null and out of bounds */)                                        \
  X(ArrayGetImm, s0[i1])
// Each read, then the read with the value cast to type p4 as RefCastType
// (RefCastTypeNull when i3); each also as Checked, whose last two words are a
// type p that the object must have unless null: the read of a nullable cast
// to that type.
#define ORVEL_WASM_CODE_READ(name, what)                                                           \
  X(name, 3) X(Checked##name, 5) X(name##Cast, 6) X(Checked##name##Cast, 8)
// The read names again, as X(a, name), for the pairs.
#define ORVEL_WASM_READ_NAMES(X, a) X(a, StructGet) X(a, ArrayGet) X(a, ArrayGetImm)
// A cast read (either form) right before a read (plain or Cast) of the value it
// writes: the cast read, which goes on into that read without a dispatch. Its
// operands are the cast read's; the read follows as it is.
#define ORVEL_WASM_CODE_READ_PAIRS(name, what) ORVEL_WASM_READ_NAMES(ORVEL_WASM_CODE_PAIRS_OF, name)
#define ORVEL_WASM_CODE_PAIRS_OF(inner, outer)                                                     \
  X(inner##CastThen##outer, 6)                                                                     \
  X(inner##CastThen##outer##Cast, 6)                                                               \
  X(Checked##inner##CastThen##outer, 8) X(Checked##inner##CastThen##outer##Cast, 8)

// s2 := s0 op s1, and s2 := s0 op i1.
#define ORVEL_WASM_CODE_BINOP(name, expr) X(name, 3) X(name##Imm, 3)
// if s0 op s1 goto i2, and if s0 op i1 goto i2; then the same after
// s0 := s0 + i1, comparing with s2 or i2 and going to i3.
#define ORVEL_WASM_CODE_BRCMP(name, expr)                                                          \
  X(Br##name, 3) X(Br##name##Imm, 3) X(StepBr##name, 4) X(StepBr##name##Imm, 4)
// s1 := op s0.
// s3 := s2 outer (s0 inner s1), and s3 := s2 outer (s0 inner i1).
#define ORVEL_WASM_CODE_CHAINS(inner, expr) ORVEL_WASM_I32_CHAINS_OF(ORVEL_WASM_CODE_CHAIN, inner)
#define ORVEL_WASM_CODE_CHAIN(outer, inner) X(outer##inner, 4) X(outer##inner##Imm, 4)
#define ORVEL_WASM_CODE_F32_CHAINS(inner, expr)                                                    \
  ORVEL_WASM_F32_CHAINS_OF(ORVEL_WASM_CODE_CHAIN, inner)
#define ORVEL_WASM_CODE_UNOP(name, expr) X(name, 2)
#define ORVEL_WASM_CODE_F32(name, field, expr) X(name, 3) X(name##Imm, 3)
#define ORVEL_WASM_CODE_NUM(name, in, out, expr) X(name, 2)

enum class Code : uint16_t {
#define X(name, n) name,
  ORVEL_WASM_CODE(X)
#undef X
      Count
};

inline constexpr uint8_t kCodeOperands[] = {
#define X(name, n) n,
    ORVEL_WASM_CODE(X)
#undef X
};

// Operand i2 of RefTest and RefCast.
enum class HeapTest : int32_t {
  Any,     // every non-null reference
  None,    // no non-null reference
  Struct,  // a struct
  Array,   // an array
  Exact,   // an object or function of the pool entry's type
  AnyNull, // the same tests, null passing too
  NoneNull,
  StructNull,
  ArrayNull,
  ExactNull,
};

// The test that ref.test and ref.cast to `target` make.
inline HeapTest heap_test(ValType target) {
  HeapTest test = HeapTest::Any;
  switch (target.heap().kind()) {
  case HeapKind::None:
  case HeapKind::NoFunc:
  case HeapKind::NoExtern: test = HeapTest::None; break;
  case HeapKind::Struct: test = HeapTest::Struct; break;
  case HeapKind::Array: test = HeapTest::Array; break;
  case HeapKind::Def: test = HeapTest::Exact; break;
  default: break;
  }
  return target.nullable() ? HeapTest(int32_t(test) + int32_t(HeapTest::AnyNull)) : test;
}

struct CompiledFunc {
  std::vector<int32_t> code;
  uint32_t num_params = 0;
  uint32_t num_locals = 0; // parameters included
  uint32_t frame_size = 0; // locals and operand stack slots
  // The locals that a call zeroes: the others are set before any read.
  std::vector<uint32_t> zeroed;
};

// The translated functions of one module, and the object layouts and types
// their instructions refer to by pool index.
struct CompiledModule {
  std::vector<CompiledFunc> funcs; // defined functions, in order
  std::vector<ObjectLayout> pool;
};

} // namespace orvel::wasm
