// The internal code that the interpreter runs: a flat stream of 32-bit words
// per function. Each instruction is its handler word followed by operands;
// slot operands index the frame (locals first, then one slot per operand
// stack position). Branch targets are word offsets from the branch's first
// word. A call's last operand is the slot its caller takes the first result in
// (the frame base when the callee has no result or several).
//
// One table, ORVEL_WASM_CODE, lists every instruction with its named operands
// and flags; the operand counts, the operands' words (by name, checked when
// the code that names them builds), the interpreter's steps, the translator's
// relations between instructions and the disassembler all come from it.
#pragma once

#include "wasm/error.h"
#include "wasm/internal/heap.h"
#include "wasm/types.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace orvel::wasm {

// The i32 comparisons with a compare-and-branch form, which fuse with a
// following br_if or if: the signed ones and the equalities, closed under
// negation. Those with a step form (the first three) also step their slot
// before the compare (the end of a counting loop).
#define ORVEL_WASM_I32_STEP_COMPARES(X)                                                            \
  X(I32Ne, a != b)                                                                                 \
  X(I32LtS, a < b)                                                                                 \
  X(I32LeS, a <= b)
#define ORVEL_WASM_I32_BRANCH_COMPARES(X)                                                          \
  ORVEL_WASM_I32_STEP_COMPARES(X)                                                                  \
  X(I32Eq, a == b)                                                                                 \
  X(I32GtS, a > b)                                                                                 \
  X(I32GeS, a >= b)
// The pairs of branch-form comparisons of which each holds exactly when the
// other does not.
#define ORVEL_WASM_I32_NEGATIONS(X) X(I32Eq, I32Ne) X(I32LtS, I32GeS) X(I32GtS, I32LeS)

// The i32 operators with two operands, as X(name, expression over a and b):
// those with a slot-slot and a slot-immediate form, then those with only the
// first (subtraction, whose immediate form is an addition, the rotations
// and the unsigned compares).
#define ORVEL_WASM_I32_IMM_BINOPS(X)                                                               \
  X(I32Add, int32_t(uint32_t(a) + uint32_t(b)))                                                    \
  X(I32Mul, int32_t(uint32_t(a) * uint32_t(b)))                                                    \
  X(I32And, (a & b))                                                                               \
  X(I32Or, a | b)                                                                                  \
  X(I32Xor, a ^ b)                                                                                 \
  X(I32Shl, int32_t(uint32_t(a) << (b & 31)))                                                      \
  X(I32ShrS, a >> (b & 31))                                                                        \
  X(I32ShrU, int32_t(uint32_t(a) >> (b & 31)))                                                     \
  ORVEL_WASM_I32_BRANCH_COMPARES(X)
#define ORVEL_WASM_I32_SLOT_BINOPS(X)                                                              \
  X(I32Sub, int32_t(uint32_t(a) - uint32_t(b)))                                                    \
  X(I32Rotl, int32_t(std::rotl(uint32_t(a), b & 31)))                                              \
  X(I32Rotr, int32_t(std::rotr(uint32_t(a), b & 31)))                                              \
  X(I32LtU, uint32_t(a) < uint32_t(b))                                                             \
  X(I32GtU, uint32_t(a) > uint32_t(b))                                                             \
  X(I32LeU, uint32_t(a) <= uint32_t(b))                                                            \
  X(I32GeU, uint32_t(a) >= uint32_t(b))
#define ORVEL_WASM_I32_BINOPS(X) ORVEL_WASM_I32_IMM_BINOPS(X) ORVEL_WASM_I32_SLOT_BINOPS(X)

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

// The names of operands. An instruction's operand string lists its operands
// in order as kind:name, kind s a slot, i an immediate, j a branch target and
// p a canonical type pointer (two words, low then high); each name at most
// once. `dst` is the slot an instruction writes its result to, which a
// following local.set may redirect.
#define ORVEL_WASM_ARGS(X)                                                                         \
  X(acc)      /* the operand a chain applies its outer operator to */                              \
  X(addr)     /* a memory address */                                                               \
  X(bits)     /* the width of a packed field */                                                    \
  X(callee)   /* a function reference called */                                                    \
  X(cond)     /* a condition */                                                                    \
  X(count)    /* an element count */                                                               \
  X(delta)    /* pages to grow by */                                                               \
  X(dst)      /* the slot written */                                                               \
  X(entry)    /* a pool entry */                                                                   \
  X(env)      /* the field passed as a closure's first argument */                                 \
  X(field)    /* a field index */                                                                  \
  X(frame)    /* where a callee's frame starts */                                                  \
  X(func)     /* a function position */                                                            \
  X(imm)      /* a constant */                                                                     \
  X(index)    /* an element index */                                                               \
  X(length)   /* an array length */                                                                \
  X(lhs)      /* the first operand */                                                              \
  X(no)       /* the value when the condition fails */                                             \
  X(nullable) /* whether null passes a cast */                                                     \
  X(obj)      /* a struct or array */                                                              \
  X(offset)   /* a memory offset */                                                                \
  X(rhs)      /* the second operand */                                                             \
  X(src)      /* the one operand, or the first of several slots */                                 \
  X(step)     /* the amount added before a compare */                                              \
  X(target)   /* a branch target */                                                                \
  X(test)     /* a HeapTest */                                                                     \
  X(type)     /* the type cast to */                                                               \
  X(value)    /* a value stored or returned */                                                     \
  X(want)     /* the type the object must have */                                                  \
  X(yes)      /* the value when the condition holds */

enum class Arg : uint8_t {
#define X(name) name,
  ORVEL_WASM_ARGS(X)
#undef X
      Count
};

// Every internal instruction: X(name, operands, flags), expanded with a macro
// named X. A call's frame is where the callee's frame starts, its dst the
// slot the caller takes the first result in (always its last operand).
#define ORVEL_WASM_CODE(X)                                                                         \
  X(Unreachable, "", kTraps)                   /* trap */                                          \
  X(Br, "j:target", 0)                         /* goto target */                                   \
  X(BrIfNz, "s:cond j:target", 0)              /* if cond != 0 goto target */                      \
  X(BrIfZ, "s:cond j:target", 0)               /* if cond == 0 goto target */                      \
  X(Return, "", 0)                             /* results are in slots 0..; pop the frame */       \
  X(ReturnValue, "s:value", 0)                 /* slot 0 := value, then as Return */               \
  X(Call, "i:func s:frame s:dst", kTraps)      /* call function func */                            \
  X(CallRef, "s:callee s:frame s:dst", kTraps) /* call the function in callee (null traps) */      \
  X(CallClosure, "s:obj i:field i:env p:type s:frame s:dst", kTraps) /* obj.field[env] to          \
                                    frame, then as CallField */                                    \
  X(CallField, "s:obj i:field p:type s:frame s:dst", kTraps) /* call obj.field[field] (null        \
                                    traps), a non-null reference of type `type` */                 \
  X(Copy, "s:src s:dst", kPure)                              /* dst := src */                      \
  X(Const32, "i:imm s:dst", kPure)                           /* dst := imm (i32 or f32 bits) */    \
  X(ConstNull, "s:dst", 0)                                   /* dst := null */                     \
  X(Select, "s:yes s:no s:cond s:dst", 0)                    /* dst := cond ? yes : no */          \
  ORVEL_WASM_I32_IMM_BINOPS(ORVEL_WASM_CODE_BINOP)                                                 \
  ORVEL_WASM_I32_SLOT_BINOPS(ORVEL_WASM_CODE_SLOT_BINOP)                                           \
  ORVEL_WASM_I32_BRANCH_COMPARES(ORVEL_WASM_CODE_BRCMP)                                            \
  ORVEL_WASM_I32_STEP_COMPARES(ORVEL_WASM_CODE_STEPBR)                                             \
  X(F32AddF32Mul, "s:lhs s:rhs s:acc s:dst", kPure) /* dst := acc + lhs * rhs */                   \
  X(I32DivS, "s:lhs s:rhs s:dst", kTraps) /* dst := lhs / rhs, traps on zero and overflow */       \
  X(I32DivU, "s:lhs s:rhs s:dst", kTraps) /* dst := lhs / rhs unsigned, traps on zero */           \
  X(I32RemS, "s:lhs s:rhs s:dst", kTraps) /* dst := lhs % rhs, traps on zero */                    \
  X(I32RemU, "s:lhs s:rhs s:dst", kTraps) /* dst := lhs % rhs unsigned, traps on zero */           \
  ORVEL_WASM_I32_UNOPS(ORVEL_WASM_CODE_UNOP)                                                       \
  ORVEL_WASM_F32_BINOPS(ORVEL_WASM_CODE_F32)                                                       \
  ORVEL_WASM_NUM_UNOPS(ORVEL_WASM_CODE_NUM)                                                        \
  X(I32TruncF32S, "s:src s:dst", kTraps) /* dst := trunc src, traps on NaN and overflow */         \
  X(I32TruncF32U, "s:src s:dst", kTraps) /* dst := trunc src unsigned, likewise */                 \
  X(Load, "s:addr i:offset s:dst", kTraps | kMemory)     /* dst := mem32[addr + offset] */         \
  X(Load8S, "s:addr i:offset s:dst", kTraps | kMemory)   /* dst := sign-extended mem8[...] */      \
  X(Load8U, "s:addr i:offset s:dst", kTraps | kMemory)   /* dst := zero-extended mem8[...] */      \
  X(Store, "s:addr s:value i:offset", kTraps | kMemory)  /* mem32[addr + offset] := value */       \
  X(Store8, "s:addr s:value i:offset", kTraps | kMemory) /* mem8[addr + offset] := value */        \
  X(MemorySize, "s:dst", kMemory)                        /* dst := pages */                        \
  X(MemoryGrow, "s:delta s:dst", kMemory)          /* dst := old pages or -1; grows by delta */    \
  X(RefIsNull, "s:src s:dst", 0)                   /* dst := src == null */                        \
  X(RefFunc, "i:func s:dst", 0)                    /* dst := function func */                      \
  X(RefEq, "s:lhs s:rhs s:dst", 0)                 /* dst := lhs == rhs */                         \
  X(RefAsNonNull, "s:src s:dst", kTraps)           /* dst := src, traps on null */                 \
  X(RefTest, "s:src s:dst i:test i:entry", 0)      /* dst := src passes test (pool entry) */       \
  X(RefCast, "s:src s:dst i:test i:entry", kTraps) /* dst := src, traps unless it passes */        \
  X(RefCastType, "s:src s:dst p:type", kTraps)     /* dst := src, traps unless non-null of type */ \
  X(RefCastTypeNull, "s:src s:dst p:type", kTraps) /* likewise, null passing */                    \
  X(StructNew, "i:entry s:dst", kTraps)        /* dst := new struct (pool entry) from the slots    \
                                                  after, one per field */                          \
  X(StructNewDefault, "i:entry s:dst", kTraps) /* dst := new struct (pool entry), zeroed */        \
  ORVEL_WASM_READS(ORVEL_WASM_CODE_READ)                                                           \
  ORVEL_WASM_READS(ORVEL_WASM_CODE_READ_PAIRS)                                                     \
  ORVEL_WASM_NARROW_READS(ORVEL_WASM_CODE_NARROW_READ)                                             \
  X(StructGetS, "s:obj i:field s:dst i:bits", kTraps) /* dst := sign-extended low bits of          \
                                                         obj.field[field] */                       \
  X(StructGetU, "s:obj i:field s:dst i:bits", kTraps) /* likewise zero-extended */                 \
  X(StructSet, "s:obj i:field s:value", kTraps)       /* obj.field[field] := value, traps on null  \
                                                       */                                          \
  X(ArrayNew, "i:entry s:value s:length s:dst", kTraps)   /* dst := new array (pool entry) of      \
                                                             length copies of value */             \
  X(ArrayNewDefault, "i:entry s:length s:dst", kTraps)    /* dst := new array of length zeroes */  \
  X(ArrayNewFixed, "i:entry s:src i:count s:dst", kTraps) /* dst := new array from count slots     \
                                                             from src */                           \
  X(ArrayGet8S, "s:obj s:index s:dst", kTraps)   /* dst := sign-extended obj[index], i8 array */   \
  X(ArrayGet8U, "s:obj s:index s:dst", kTraps)   /* dst := zero-extended obj[index], i8 array */   \
  X(ArrayGet16S, "s:obj s:index s:dst", kTraps)  /* dst := sign-extended obj[index], i16 array */  \
  X(ArrayGet16U, "s:obj s:index s:dst", kTraps)  /* dst := zero-extended obj[index], i16 array */  \
  X(ArraySet, "s:obj s:index s:value", kTraps)   /* obj[index] := value, array of references */    \
  X(ArraySet32, "s:obj s:index s:value", kTraps) /* obj[index] := value, i32 or f32 array */       \
  X(ArraySet16, "s:obj s:index s:value", kTraps) /* obj[index] := low 16 bits of value */          \
  X(ArraySet8, "s:obj s:index s:value", kTraps)  /* obj[index] := low 8 bits of value */           \
  X(ArrayLen, "s:obj s:dst", kTraps)             /* dst := length of obj, traps on null */

// The reads of a field or a reference element: X(name, operands, what dst :=
// reads).
#define ORVEL_WASM_READS(X)                                                                        \
  X(StructGet, "s:obj i:field s:dst", obj.field[field] /* traps on null */)                        \
  X(ArrayGet, "s:obj s:index s:dst", obj[index] /* traps on null and out of bounds */)             \
  X(ArrayGetImm, "s:obj i:index s:dst", obj[index])
// The reads of an i32 or f32 element, likewise, with no other form.
#define ORVEL_WASM_NARROW_READS(X)                                                                 \
  X(ArrayGet32, "s:obj s:index s:dst", obj[index] /* traps on null and out of bounds */)
// Each read, then the read with the value cast to `type` as RefCastType
// (RefCastTypeNull when nullable); each also as Checked, whose object must
// have type `want` unless null: the read of a nullable cast to that type.
#define ORVEL_WASM_CAST " i:nullable p:type"
#define ORVEL_WASM_CHECKED " p:want"
#define ORVEL_WASM_CODE_READ(name, ops, what)                                                      \
  X(name, ops, kTraps)                                                                             \
  X(Checked##name, ops ORVEL_WASM_CHECKED, kTraps)                                                 \
  X(name##Cast, ops ORVEL_WASM_CAST, kTraps)                                                       \
  X(Checked##name##Cast, ops ORVEL_WASM_CAST ORVEL_WASM_CHECKED, kTraps)
// The reads that a cast read `name` (either form) goes on into without a
// dispatch when right before one of the value it writes, as
// X(name, ops, read): name's plain or Checked cast read, then `read` as it
// is. The pair's operands are the cast read's.
#define ORVEL_WASM_PAIRS_StructGet(X, name, ops)                                                   \
  X(name, ops, StructGet) X(name, ops, ArrayGetImmCast)
#define ORVEL_WASM_PAIRS_ArrayGet(X, name, ops) X(name, ops, StructGet) X(name, ops, ArrayGet32)
#define ORVEL_WASM_PAIRS_ArrayGetImm(X, name, ops)
#define ORVEL_WASM_CODE_READ_PAIRS(name, ops, what)                                                \
  ORVEL_WASM_PAIRS_##name(ORVEL_WASM_CODE_READ_PAIR, name, ops)
#define ORVEL_WASM_CODE_READ_PAIR(name, ops, outer)                                                \
  X(name##CastThen##outer, ops ORVEL_WASM_CAST, kTraps)                                            \
  X(Checked##name##CastThen##outer, ops ORVEL_WASM_CAST ORVEL_WASM_CHECKED, kTraps)
#define ORVEL_WASM_CODE_NARROW_READ(name, ops, what) X(name, ops, kTraps)

// dst := lhs op rhs, rhs a slot or an immediate; the first only.
#define ORVEL_WASM_CODE_BINOP(name, expr)                                                          \
  ORVEL_WASM_CODE_SLOT_BINOP(name, expr) X(name##Imm, "s:lhs i:rhs s:dst", kPure)
#define ORVEL_WASM_CODE_SLOT_BINOP(name, expr) X(name, "s:lhs s:rhs s:dst", kPure)
// if lhs op rhs goto target.
#define ORVEL_WASM_CODE_BRCMP(name, expr)                                                          \
  X(Br##name, "s:lhs s:rhs j:target", 0) X(Br##name##Imm, "s:lhs i:rhs j:target", 0)
// lhs := lhs + step, then as Br##name.
#define ORVEL_WASM_CODE_STEPBR(name, expr)                                                         \
  X(StepBr##name, "s:lhs i:step s:rhs j:target", 0)                                                \
  X(StepBr##name##Imm, "s:lhs i:step i:rhs j:target", 0)
// dst := op src.
#define ORVEL_WASM_CODE_UNOP(name, expr) X(name, "s:src s:dst", 0)
#define ORVEL_WASM_CODE_F32(name, field, expr) ORVEL_WASM_CODE_BINOP(name, expr)
#define ORVEL_WASM_CODE_NUM(name, in, out, expr) X(name, "s:src s:dst", 0)

enum class Code : uint16_t {
#define X(name, ops, flags) name,
  ORVEL_WASM_CODE(X)
#undef X
      Count
};

inline constexpr std::string_view kArgNames[] = {
#define X(name) #name,
    ORVEL_WASM_ARGS(X)
#undef X
};

// The most operand words of an instruction (StructNew's field slots aside).
inline constexpr size_t kMaxOperands = 8;

// What the table says of one instruction, its operand string parsed (a
// malformed one does not build).
struct CodeInfo {
  std::string_view name;
  uint8_t flags;
  uint8_t words = 0;
  std::array<char, kMaxOperands> kinds{};      // by word: s, i, j, p, and h for a p's high word
  std::array<int8_t, size_t(Arg::Count)> at{}; // by name: its word, or -1
  int8_t target = -1;                          // the branch target's word, or -1

  consteval CodeInfo(std::string_view name, std::string_view operands, uint8_t flags)
      : name(name), flags(flags) {
    at.fill(-1);
    while (!operands.empty()) {
      size_t end = std::min(operands.find(' '), operands.size());
      std::string_view op = operands.substr(0, end);
      operands.remove_prefix(std::min(end + 1, operands.size()));
      if (op.size() < 3 || op[1] != ':' || std::string_view("sijp").find(op[0]) == op.npos)
        throw "an operand is not kind:name";
      const auto* named = std::ranges::find(kArgNames, op.substr(2));
      if (named == std::end(kArgNames)) throw "an operand name that ORVEL_WASM_ARGS lacks";
      int8_t& slot = at[size_t(named - std::begin(kArgNames))];
      if (slot >= 0) throw "an operand name used twice";
      slot = int8_t(words);
      if (op[0] == 'j') target = int8_t(words);
      kinds.at(words++) = op[0];
      if (op[0] == 'p') kinds.at(words++) = 'h';
    }
  }
  constexpr size_t count() const { return words; }
  constexpr bool has(Arg a) const { return at[size_t(a)] >= 0; }
};

inline constexpr CodeInfo kCodeInfo[] = {
#define X(name, ops, flags) {#name, ops, uint8_t(flags)},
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

// The word of operand `a` of `c`, which the table gives of kind `kind`: a
// name or kind that the table does not give does not build.
template <Code c, Arg a, char kind> consteval size_t operand() {
  constexpr int8_t at = info(c).at[size_t(a)];
  static_assert(at >= 0, "the instruction has no operand of this name");
  static_assert(info(c).kinds[size_t(at)] == kind, "the operand is of another kind");
  return size_t(at);
}
// The word of operand `a` of `c`, which must have it.
inline size_t operand(Code c, Arg a) {
  int8_t at = info(c).at[size_t(a)];
  if (at < 0) fail("an operand that the instruction does not have");
  return size_t(at);
}

// A call's result slot is its last operand, which a return finds from the
// return address.
constexpr bool dst_last(Code c) {
  return info(c).at[size_t(Arg::dst)] == int8_t(info(c).count() - 1);
}
static_assert(dst_last(Code::Call) && dst_last(Code::CallRef) && dst_last(Code::CallClosure) &&
              dst_last(Code::CallField));

// Relations between instructions, derived from the families of the table.

// The form of i32 operator `c` over a slot and an immediate (x - k is
// x + -k), or `c`.
constexpr Code imm_form(Code c) {
  switch (c) {
#define ORVEL_IMM(name, expr)                                                                      \
  case Code::name: return Code::name##Imm;
    ORVEL_WASM_I32_IMM_BINOPS(ORVEL_IMM)
#undef ORVEL_IMM
  case Code::I32Sub: return Code::I32AddImm;
  default: return c;
  }
}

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
    ORVEL_WASM_I32_BRANCH_COMPARES(ORVEL_BRANCH)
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
    ORVEL_WASM_I32_BRANCH_COMPARES(ORVEL_INVERSE)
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
    ORVEL_WASM_I32_STEP_COMPARES(ORVEL_STEP)
#undef ORVEL_STEP
  default: return Code::Count;
  }
}

// The instruction computing `outer` over a slot and the result of `inner`,
// which it takes as its second operand, or Code::Count.
constexpr Code chain_of(Code outer, Code inner) {
  return outer == Code::F32Add && inner == Code::F32Mul ? Code::F32AddF32Mul : Code::Count;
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
#undef ORVEL_CHECKED
  default: return Code::Count;
  }
}

// The cast read `inner` going on into read `outer`, or Code::Count.
constexpr Code pair_of(Code inner, Code outer) {
#define ORVEL_PAIR(i, ops, o)                                                                      \
  if (inner == Code::i##Cast && outer == Code::o) return Code::i##CastThen##o;                     \
  if (inner == Code::Checked##i##Cast && outer == Code::o) return Code::Checked##i##CastThen##o;
#define ORVEL_PAIRS(name, ops, what) ORVEL_WASM_PAIRS_##name(ORVEL_PAIR, name, ops)
  ORVEL_WASM_READS(ORVEL_PAIRS)
#undef ORVEL_PAIRS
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
