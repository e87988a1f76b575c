// The internal code that the interpreter runs: a flat stream of 32-bit words
// per function. Each instruction is its handler word followed by operands;
// slot operands index the frame (locals first, then one slot per operand
// stack position). Branch targets are word offsets from the branch's first
// word. A call's last operand is the slot its caller takes the first result in
// (the frame base when the callee has no result or several).
//
// One table, ORVEL_WASM_CODE, lists every instruction with its operands and
// flags; the operand counts, the interpreter's steps, the translator's
// relations between instructions and the disassembler all come from it.
#pragma once

#include "wasm/error.h"
#include "wasm/internal/heap.h"
#include "wasm/types.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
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
// The pairs of comparisons of which each holds exactly when the other does not.
#define ORVEL_WASM_I32_NEGATIONS(X)                                                                \
  X(I32Eq, I32Ne)                                                                                  \
  X(I32LtS, I32GeS) X(I32LtU, I32GeU) X(I32GtS, I32LeS) X(I32GtU, I32LeU)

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
  C(I32Add, inner)                                                                                 \
  C(I32Mul, inner) C(I32And, inner) C(I32Or, inner) C(I32Xor, inner)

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
// takes it as its second operand: C(outer, inner). These chains do not
// commute.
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

// Instruction flags.
enum CodeFlag : uint8_t {
  kPure = 1,   // can neither fail nor have an effect beyond its destination
  kTraps = 2,  // may trap
  kMemory = 4, // reads or writes the linear memory
};

// Every internal instruction: X(name, operands, flags), expanded with a macro
// named X. Operands in order, one letter per word: s a slot, i an immediate,
// j a branch target, and p h the low and high words of a canonical type
// pointer.
#define ORVEL_WASM_CODE(X)                                                                         \
  X(Unreachable, "", kTraps)        /* trap */                                                     \
  X(Br, "j", 0)                     /* goto j0 */                                                  \
  X(BrIfNz, "sj", 0)                /* if s0 != 0 goto j1 */                                       \
  X(BrIfZ, "sj", 0)                 /* if s0 == 0 goto j1 */                                       \
  X(Return, "", 0)                  /* results are in slots 0..; pop the frame */                  \
  X(ReturnValue, "s", 0)            /* slot 0 := s0, then as Return */                             \
  X(Call, "iss", kTraps)            /* call function i0 with its frame at slot s1, first           \
                                       result to s2 */                                             \
  X(CallRef, "sss", kTraps)         /* call the function in s0 (null traps), frame at              \
                                       s1, result to s2 */                                         \
  X(CallClosure, "siiphss", kTraps) /* s0.field[i2] to s5, then as CallField of s0.field[i1] */    \
  X(CallField, "siphss", kTraps)    /* call s0.field[i1] (null traps), a non-null p2; frame s4 */  \
  X(Copy, "ss", kPure)              /* s1 := s0 */                                                 \
  X(Const32, "is", kPure)           /* s1 := i0 (i32 or f32 bits) */                               \
  X(ConstNull, "s", 0)              /* s0 := null */                                               \
  X(Select, "ssss", 0)              /* s3 := s2 ? s0 : s1 */                                       \
  ORVEL_WASM_I32_BINOPS(ORVEL_WASM_CODE_BINOP)                                                     \
  ORVEL_WASM_I32_COMPARES(ORVEL_WASM_CODE_BRCMP)                                                   \
  ORVEL_WASM_I32_ARITH(ORVEL_WASM_CODE_CHAINS)                                                     \
  ORVEL_WASM_F32_ARITH(ORVEL_WASM_CODE_F32_CHAINS)                                                 \
  X(I32DivS, "sss", kTraps) /* s2 := s0 / s1, traps on zero and overflow */                        \
  X(I32DivU, "sss", kTraps) /* s2 := s0 / s1 unsigned, traps on zero */                            \
  X(I32RemS, "sss", kTraps) /* s2 := s0 % s1, traps on zero */                                     \
  X(I32RemU, "sss", kTraps) /* s2 := s0 % s1 unsigned, traps on zero */                            \
  ORVEL_WASM_I32_UNOPS(ORVEL_WASM_CODE_UNOP)                                                       \
  ORVEL_WASM_F32_BINOPS(ORVEL_WASM_CODE_F32)                                                       \
  ORVEL_WASM_NUM_UNOPS(ORVEL_WASM_CODE_NUM)                                                        \
  X(I32TruncF32S, "ss", kTraps)      /* s1 := trunc s0, traps on NaN and overflow */               \
  X(I32TruncF32U, "ss", kTraps)      /* s1 := trunc s0 unsigned, traps on NaN and overflow */      \
  X(Load, "sis", kTraps | kMemory)   /* s2 := mem32[s0 + i1] */                                    \
  X(Load8S, "sis", kTraps | kMemory) /* s2 := sign-extended mem8[s0 + i1] */                       \
  X(Load8U, "sis", kTraps | kMemory) /* s2 := zero-extended mem8[s0 + i1] */                       \
  X(Store, "ssi", kTraps | kMemory)  /* mem32[s0 + i2] := s1 */                                    \
  X(Store8, "ssi", kTraps | kMemory) /* mem8[s0 + i2] := s1 */                                     \
  X(MemorySize, "s", kMemory)        /* s0 := pages */                                             \
  X(MemoryGrow, "ss", kMemory)       /* s1 := old pages or -1; grows by s0 */                      \
  X(RefIsNull, "ss", 0)              /* s1 := s0 == null */                                        \
  X(RefFunc, "is", 0)                /* s1 := function i0 */                                       \
  X(RefEq, "sss", 0)                 /* s2 := s0 == s1 */                                          \
  X(RefAsNonNull, "ss", kTraps)      /* s1 := s0, traps on null */                                 \
  X(RefTest, "ssii", 0)              /* s1 := s0 passes test i2 (pool i3) */                       \
  X(RefCast, "ssii", kTraps)         /* s1 := s0, traps unless it passes test i2 (pool i3) */      \
  X(RefCastType, "ssph", kTraps)     /* s1 := s0, traps unless non-null of type p2 */              \
  X(RefCastTypeNull, "ssph", kTraps) /* s1 := s0, traps unless null or of type p2 */               \
  X(StructNew, "is", kTraps)         /* s1 := new struct (pool i0) from the slots                  \
                                        after, one per field */                                    \
  X(StructNewDefault, "is", kTraps)  /* s1 := new struct (pool i0), zeroed */                      \
  ORVEL_WASM_READS(ORVEL_WASM_CODE_READ)                                                           \
  ORVEL_WASM_READS(ORVEL_WASM_CODE_READ_PAIRS)                                                     \
  ORVEL_WASM_NARROW_READS(ORVEL_WASM_CODE_NARROW_READ)                                             \
  ORVEL_WASM_READS(ORVEL_WASM_CODE_NARROW_PAIRS)                                                   \
  X(StructGetS, "sisi", kTraps)     /* s2 := sign-extended low i3 bits of s0.field[i1] */          \
  X(StructGetU, "sisi", kTraps)     /* s2 := zero-extended low i3 bits of s0.field[i1] */          \
  X(StructSet, "sis", kTraps)       /* s0.field[i1] := s2, traps on null */                        \
  X(ArrayNew, "isss", kTraps)       /* s3 := new array (pool i0) of s2 copies of s1 */             \
  X(ArrayNewDefault, "iss", kTraps) /* s2 := new array (pool i0) of s1 zeroes */                   \
  X(ArrayNewFixed, "isis", kTraps)  /* s3 := new array (pool i0) from i2 slots at s1 */            \
  X(ArrayGet8S, "sss", kTraps)      /* s2 := sign-extended s0[s1], of an i8 array */               \
  X(ArrayGet8U, "sss", kTraps)      /* s2 := zero-extended s0[s1], of an i8 array */               \
  X(ArrayGet16S, "sss", kTraps)     /* s2 := sign-extended s0[s1], of an i16 array */              \
  X(ArrayGet16U, "sss", kTraps)     /* s2 := zero-extended s0[s1], of an i16 array */              \
  X(ArraySet, "sss", kTraps)        /* s0[s1] := s2, of an array of references */                  \
  X(ArraySet32, "sss", kTraps)      /* s0[s1] := s2, of an i32 or f32 array */                     \
  X(ArraySet16, "sss", kTraps)      /* s0[s1] := low 16 bits of s2 */                              \
  X(ArraySet8, "sss", kTraps)       /* s0[s1] := low 8 bits of s2 */                               \
  X(ArrayLen, "ss", kTraps)         /* s1 := length of s0, traps on null */

// The reads of a field or a reference element: X(name, operands, what s2 :=
// reads).
#define ORVEL_WASM_READS(X)                                                                        \
  X(StructGet, "sis", s0.field[i1] /* traps on null */)                                            \
  X(ArrayGet, "sss", s0[s1] /* traps on null and out of bounds */)                                 \
  X(ArrayGetImm, "sis", s0[i1])
// The reads of an i32 or f32 element, likewise.
#define ORVEL_WASM_NARROW_READS(X)                                                                 \
  X(ArrayGet32, "sss", s0[s1] /* traps on null and out of bounds */)                               \
  X(ArrayGet32Imm, "sis", s0[i1])
// Each read, then the read with the value cast to type p4 as RefCastType
// (RefCastTypeNull when i3); each also as Checked, whose last two words are a
// type p that the object must have unless null: the read of a nullable cast
// to that type.
#define ORVEL_WASM_CODE_READ(name, ops, what)                                                      \
  X(name, ops, kTraps)                                                                             \
  X(Checked##name, ops "ph", kTraps)                                                               \
  X(name##Cast, ops "iph", kTraps) X(Checked##name##Cast, ops "iphph", kTraps)
// The read names again, as X(a, name), for the pairs.
#define ORVEL_WASM_READ_NAMES(X, a) X(a, StructGet) X(a, ArrayGet) X(a, ArrayGetImm)
#define ORVEL_WASM_NARROW_READ_NAMES(X, a) X(a, ArrayGet32) X(a, ArrayGet32Imm)
// A cast read (either form) right before a read (plain or Cast) of the value it
// writes: the cast read, which goes on into that read without a dispatch. Its
// operands are the cast read's; the read follows as it is.
#define ORVEL_WASM_CODE_READ_PAIRS(name, ops, what)                                                \
  X(name##CastThenStructGet, ops "iph", kTraps)                                                    \
  X(name##CastThenStructGetCast, ops "iph", kTraps)                                                \
  X(Checked##name##CastThenStructGet, ops "iphph", kTraps)                                         \
  X(Checked##name##CastThenStructGetCast, ops "iphph", kTraps)                                     \
  X(name##CastThenArrayGet, ops "iph", kTraps)                                                     \
  X(name##CastThenArrayGetCast, ops "iph", kTraps)                                                 \
  X(Checked##name##CastThenArrayGet, ops "iphph", kTraps)                                          \
  X(Checked##name##CastThenArrayGetCast, ops "iphph", kTraps)                                      \
  X(name##CastThenArrayGetImm, ops "iph", kTraps)                                                  \
  X(name##CastThenArrayGetImmCast, ops "iph", kTraps)                                              \
  X(Checked##name##CastThenArrayGetImm, ops "iphph", kTraps)                                       \
  X(Checked##name##CastThenArrayGetImmCast, ops "iphph", kTraps)
// Each narrow read, and its Checked form; a cast read right before one of
// the value it writes goes on into it, as above.
#define ORVEL_WASM_CODE_NARROW_READ(name, ops, what)                                               \
  X(name, ops, kTraps) X(Checked##name, ops "ph", kTraps)
#define ORVEL_WASM_CODE_NARROW_PAIRS(name, ops, what)                                              \
  X(name##CastThenArrayGet32, ops "iph", kTraps)                                                   \
  X(Checked##name##CastThenArrayGet32, ops "iphph", kTraps)                                        \
  X(name##CastThenArrayGet32Imm, ops "iph", kTraps)                                                \
  X(Checked##name##CastThenArrayGet32Imm, ops "iphph", kTraps)

// s2 := s0 op s1, and s2 := s0 op i1.
#define ORVEL_WASM_CODE_BINOP(name, expr) X(name, "sss", kPure) X(name##Imm, "sis", kPure)
// if s0 op s1 goto j2, and if s0 op i1 goto j2; then the same after
// s0 := s0 + i1, comparing with s2 or i2 and going to j3.
#define ORVEL_WASM_CODE_BRCMP(name, expr)                                                          \
  X(Br##name, "ssj", 0)                                                                            \
  X(Br##name##Imm, "sij", 0)                                                                       \
  X(StepBr##name, "sisj", 0) X(StepBr##name##Imm, "siij", 0)
// s3 := s2 outer (s0 inner s1), and s3 := s2 outer (s0 inner i1).
#define ORVEL_WASM_CODE_CHAINS(inner, expr) ORVEL_WASM_I32_CHAINS_OF(ORVEL_WASM_CODE_CHAIN, inner)
#define ORVEL_WASM_CODE_CHAIN(outer, inner)                                                        \
  X(outer##inner, "ssss", kPure) X(outer##inner##Imm, "siss", kPure)
#define ORVEL_WASM_CODE_F32_CHAINS(inner, expr)                                                    \
  ORVEL_WASM_F32_CHAINS_OF(ORVEL_WASM_CODE_CHAIN, inner)
// s1 := op s0.
#define ORVEL_WASM_CODE_UNOP(name, expr) X(name, "ss", 0)
#define ORVEL_WASM_CODE_F32(name, field, expr) X(name, "sss", kPure) X(name##Imm, "sis", kPure)
#define ORVEL_WASM_CODE_NUM(name, in, out, expr) X(name, "ss", 0)

enum class Code : uint16_t {
#define X(name, ops, flags) name,
  ORVEL_WASM_CODE(X)
#undef X
      Count
};

// What the table says of one instruction.
struct CodeInfo {
  std::string_view name;
  std::string_view operands; // one letter per word, as in ORVEL_WASM_CODE
  uint8_t flags;
  int8_t target; // the operand that is a branch target, or -1

  constexpr size_t count() const { return operands.size(); }
};

inline constexpr CodeInfo kCodeInfo[] = {
#define X(name, ops, flags) {#name, ops, uint8_t(flags), int8_t(std::string_view(ops).find('j'))},
    ORVEL_WASM_CODE(X)
#undef X
};
static_assert(std::size(kCodeInfo) == size_t(Code::Count));

constexpr const CodeInfo& info(Code c) {
  return kCodeInfo[size_t(c)];
}
// The operand words of `c` (StructNew's field slots excluded).
constexpr size_t operand_count(Code c) {
  return info(c).count();
}

// Relations between instructions, derived from the families of the table.

// The compare that holds exactly when `c` does not (either form), or `c`.
constexpr Code negated(Code c) {
  switch (c) {
#define ORVEL_NEGATION(a, b)                                                                       \
  case Code::a: return Code::b;                                                                    \
  case Code::b: return Code::a;                                                                    \
  case Code::a##Imm: return Code::b##Imm;                                                          \
  case Code::b##Imm: return Code::a##Imm;
    ORVEL_WASM_I32_NEGATIONS(ORVEL_NEGATION)
#undef ORVEL_NEGATION
  default: return c;
  }
}

// The compare-and-branch form of compare `c`, or Code::Count.
constexpr Code branch_of(Code c) {
  switch (c) {
#define ORVEL_BRANCH(name, expr)                                                                   \
  case Code::name: return Code::Br##name;                                                          \
  case Code::name##Imm: return Code::Br##name##Imm;
    ORVEL_WASM_I32_COMPARES(ORVEL_BRANCH)
#undef ORVEL_BRANCH
  default: return Code::Count;
  }
}

// The conditional branch taken exactly when `c` is not, or Code::Count.
constexpr Code inverse_branch(Code c) {
  switch (c) {
  case Code::BrIfZ: return Code::BrIfNz;
  case Code::BrIfNz: return Code::BrIfZ;
#define ORVEL_INVERSE(name, expr)                                                                  \
  case Code::Br##name: return branch_of(negated(Code::name));                                      \
  case Code::Br##name##Imm: return branch_of(negated(Code::name##Imm));
    ORVEL_WASM_I32_COMPARES(ORVEL_INVERSE)
#undef ORVEL_INVERSE
  default: return Code::Count;
  }
}

// The form of compare-and-branch `c` that first steps its slot, or
// Code::Count.
constexpr Code step_form(Code c) {
  switch (c) {
#define ORVEL_STEP(name, expr)                                                                     \
  case Code::Br##name: return Code::StepBr##name;                                                  \
  case Code::Br##name##Imm: return Code::StepBr##name##Imm;
    ORVEL_WASM_I32_COMPARES(ORVEL_STEP)
#undef ORVEL_STEP
  default: return Code::Count;
  }
}

// The instruction computing `outer` over a slot and the result of `inner`
// (an arithmetic operator, either form), or Code::Count.
constexpr Code chain_of(Code outer, Code inner) {
#define ORVEL_CHAIN(o, i)                                                                          \
  if (outer == Code::o && inner == Code::i) return Code::o##i;                                     \
  if (outer == Code::o && inner == Code::i##Imm) return Code::o##i##Imm;
#define ORVEL_CHAINS(i, expr) ORVEL_WASM_I32_CHAINS_OF(ORVEL_CHAIN, i)
  ORVEL_WASM_I32_ARITH(ORVEL_CHAINS)
#undef ORVEL_CHAINS
#define ORVEL_CHAINS(i, expr) ORVEL_WASM_F32_CHAINS_OF(ORVEL_CHAIN, i)
  ORVEL_WASM_F32_ARITH(ORVEL_CHAINS)
#undef ORVEL_CHAINS
#undef ORVEL_CHAIN
  return Code::Count;
}

// Whether the chains of `outer` commute: the f32 ones take the inner result
// as their second operand only, keeping the order of the operands.
constexpr bool commutes(Code outer) {
#define ORVEL_F32(name, expr)                                                                      \
  if (outer == Code::name) return false;
  ORVEL_WASM_F32_ARITH(ORVEL_F32)
#undef ORVEL_F32
  return true;
}

// The form of read `c` (plain or Checked) that also casts the value, or
// Code::Count.
constexpr Code cast_form(Code c) {
  switch (c) {
#define ORVEL_CAST(name, ops, what)                                                                \
  case Code::name: return Code::name##Cast;                                                        \
  case Code::Checked##name: return Code::Checked##name##Cast;
    ORVEL_WASM_READS(ORVEL_CAST)
#undef ORVEL_CAST
  default: return Code::Count;
  }
}

// The Checked form of plain read `c`, or Code::Count.
constexpr Code checked_form(Code c) {
  switch (c) {
#define ORVEL_CHECKED(name, ops, what)                                                             \
  case Code::name: return Code::Checked##name;
    ORVEL_WASM_READS(ORVEL_CHECKED)
    ORVEL_WASM_NARROW_READS(ORVEL_CHECKED)
#undef ORVEL_CHECKED
  default: return Code::Count;
  }
}

// The cast read `inner` going on into read `outer`, or Code::Count.
constexpr Code pair_of(Code inner, Code outer) {
#define ORVEL_PAIR(i, o)                                                                           \
  if (inner == Code::i##Cast && outer == Code::o) return Code::i##CastThen##o;                     \
  if (inner == Code::i##Cast && outer == Code::o##Cast) return Code::i##CastThen##o##Cast;         \
  if (inner == Code::Checked##i##Cast && outer == Code::o) return Code::Checked##i##CastThen##o;   \
  if (inner == Code::Checked##i##Cast && outer == Code::o##Cast)                                   \
    return Code::Checked##i##CastThen##o##Cast;
#define ORVEL_PAIRS(name, ops, what) ORVEL_WASM_READ_NAMES(ORVEL_PAIR, name)
  ORVEL_WASM_READS(ORVEL_PAIRS)
#undef ORVEL_PAIRS
#define ORVEL_NARROW_PAIR(i, o)                                                                    \
  if (inner == Code::i##Cast && outer == Code::o) return Code::i##CastThen##o;                     \
  if (inner == Code::Checked##i##Cast && outer == Code::o) return Code::Checked##i##CastThen##o;
#define ORVEL_PAIRS(name, ops, what) ORVEL_WASM_NARROW_READ_NAMES(ORVEL_NARROW_PAIR, name)
  ORVEL_WASM_READS(ORVEL_PAIRS)
#undef ORVEL_PAIRS
#undef ORVEL_NARROW_PAIR
#undef ORVEL_PAIR
  return Code::Count;
}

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

// A loop header where an interpreted call can go on in native code: the
// word offset that a back-edge to it jumps to (the loop's start, or right
// after the test it starts with, which a back-edge repeats), the loop
// instruction's index in the function body, and the operand height there,
// whose values are in the slots after the locals.
struct LoopHead {
  uint32_t at;
  uint32_t instr;
  uint32_t height;
};

struct CompiledFunc {
  std::vector<int32_t> code;
  uint32_t num_params = 0;
  uint32_t num_locals = 0; // parameters included
  uint32_t frame_size = 0; // locals and operand stack slots
  // The locals that a call zeroes: the others are set before any read.
  std::vector<uint32_t> zeroed;
  std::vector<LoopHead> loops;
};

// The translated functions of one module, the object layouts and types
// their instructions refer to by pool index, and the functions they refer to
// (by call and ref.func) by their position in `referenced`.
struct CompiledModule {
  std::vector<CompiledFunc> funcs; // defined functions, in order
  std::vector<ObjectLayout> pool;
  // The function indices that the bodies and the exports name, ascending.
  std::vector<uint32_t> referenced;

  // The position of function `index` in `referenced`, which has it.
  int32_t position(uint32_t index) const {
    auto it = std::lower_bound(referenced.begin(), referenced.end(), index);
    if (it == referenced.end() || *it != index) fail("a function the code does not refer to");
    return int32_t(it - referenced.begin());
  }
};

} // namespace orvel::wasm
