// The interpreter's code: one table of instructions, from which the decoder's
// choices, the dispatcher's handlers and the disassembler derive. A bytecode
// function is decoded once into a flat array of fixed-size instructions over
// frame slots: the function's locals, then scratch locals that hold a
// statement's intermediate values, then its constants (copied into the frame
// at entry), so that every operand is a slot.
//
// Fields: `d` the slot written, `a` and `b` the slots read, `x` a number
// (a field, a method slot, a jump target's block, or an index into the
// function's side tables), as each row says. The unit value is a constant. `location` is that of
// the statement or terminator the instruction belongs to.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ast/types.h"

namespace orvel::rt {

// X(name, fields, effect)
#define ORVEL_INTERP_CODES(X)                                                                      \
  X(Move, "d a", "d := a")                                                                         \
  X(IntAdd, "d a b", "d := a + b (i32, wrapping)")                                                 \
  X(IntSub, "d a b", "d := a - b (i32, wrapping)")                                                 \
  X(IntMul, "d a b", "d := a * b (i32, wrapping)")                                                 \
  X(IntShl, "d a b", "d := a << (b & 31)")                                                         \
  X(IntShr, "d a b", "d := a >> (b & 31), arithmetic")                                             \
  X(IntBitAnd, "d a b", "d := a & b")                                                              \
  X(IntBitOr, "d a b", "d := a | b")                                                               \
  X(IntExp, "d a b", "d := a ** b (i32)")                                                          \
  X(IntDiv, "d a b", "d := a / b (i32); traps when b is 0")                                        \
  X(IntRem, "d a b", "d := a % b (i32); traps when b is 0")                                        \
  X(IntEq, "d a b", "d := a == b (i32)")                                                           \
  X(IntNeq, "d a b", "d := a != b (i32)")                                                          \
  X(IntLt, "d a b", "d := a < b (i32)")                                                            \
  X(IntGt, "d a b", "d := a > b (i32)")                                                            \
  X(IntLe, "d a b", "d := a <= b (i32)")                                                           \
  X(IntGe, "d a b", "d := a >= b (i32)")                                                           \
  X(FloatAdd, "d a b", "d := a + b (f32)")                                                         \
  X(FloatSub, "d a b", "d := a - b (f32)")                                                         \
  X(FloatMul, "d a b", "d := a * b (f32)")                                                         \
  X(FloatDiv, "d a b", "d := a / b (f32)")                                                         \
  X(FloatRem, "d a b", "d := fmod(a, b) (f32)")                                                    \
  X(FloatExp, "d a b", "d := pow(a, b) (f32)")                                                     \
  X(FloatEq, "d a b", "d := a == b (f32)")                                                         \
  X(FloatNeq, "d a b", "d := a != b (f32)")                                                        \
  X(FloatLt, "d a b", "d := a < b (f32)")                                                          \
  X(FloatGt, "d a b", "d := a > b (f32)")                                                          \
  X(FloatLe, "d a b", "d := a <= b (f32)")                                                         \
  X(FloatGe, "d a b", "d := a >= b (f32)")                                                         \
  X(FlagOp, "d a b x", "d := a op b on flags; x is the operator")                                  \
  X(SameOp, "d a b x", "d := a op b for Eq and Neq on references; x is the operator")              \
  X(UnitSameOp, "d a b x", "d := a op b on operands that are both the unit value")                 \
  X(IntToFloat, "d a", "d := a as f32")                                                            \
  X(Load, "d a b x", "d := a[b], the element of an array or stack entry; x its read cache")        \
  X(Field, "d a b x", "d := a.b, the field of a struct or stack entry; x its read cache")          \
  X(Store, "d a b x", "d[b] := a, into an array or stack entry; x its write cache")                \
  X(StoreField, "d a b x", "d.b := a, into a struct or stack entry; x its write cache")            \
  X(Text, "d x", "d := the text of literal x, made at its first run")                              \
  X(TextOp, "d a b x", "d := a op b on texts: Concat, Eq or Neq; x is the operator")               \
  X(ToInterface, "d a x", "d := a as an interface value; x its site")                              \
  X(Closure, "d x", "d := a closure; x its site (function, environment slots)")                    \
  X(FuncOf, "d x", "d := the function named at site x, as the map holds it now")                   \
  X(Alloc, "d x", "d := a new tuple, struct or array; x its site")                                 \
  X(AllocCopy, "d a b x", "d := a new array of b copies of a; x its site")                         \
  X(Call, "d a x", "d := a(args), a call of the closure in a; x its site")                         \
  X(CallNamed, "d x",                                                                              \
    "d := f(args), a call of the function named at site x with the unit "                          \
    "environment")                                                                                 \
  X(CallFunc, "d a x",                                                                             \
    "d := a(args), a call of the function in a (from FuncOf) with the unit "                       \
    "environment; x its site")                                                                     \
  X(MethodCall, "d a x", "d := a.method(args); x its site")                                        \
  X(CheckPresent, "a", "fails unless slot a has been written")                                     \
  X(Jump, "x", "continue at block x")                                                              \
  X(Branch, "a x b", "continue at block x when a is 1, at block b when it is 0")                   \
  X(IntLtBranch, "a b x d", "continue at block x when a < b (i32), at block d otherwise")          \
  X(IntLeBranch, "a b x d", "continue at block x when a <= b (i32), at block d otherwise")         \
  X(IntGtBranch, "a b x d", "continue at block x when a > b (i32), at block d otherwise")          \
  X(IntGeBranch, "a b x d", "continue at block x when a >= b (i32), at block d otherwise")         \
  X(IntEqBranch, "a b x d", "continue at block x when a == b (i32), at block d otherwise")         \
  X(IntNeqBranch, "a b x d", "continue at block x when a != b (i32), at block d otherwise")        \
  X(Return, "a", "return a")                                                                       \
  X(NoBlock, "x", "panics: the body has no block x")

enum class Code : std::uint8_t {
#define ORVEL_INTERP_CODE_ENUM(name, fields, effect) name,
  ORVEL_INTERP_CODES(ORVEL_INTERP_CODE_ENUM)
#undef ORVEL_INTERP_CODE_ENUM
};

inline constexpr std::size_t kNumCodes = 0
#define ORVEL_INTERP_CODE_COUNT(name, fields, effect) +1
    ORVEL_INTERP_CODES(ORVEL_INTERP_CODE_COUNT)
#undef ORVEL_INTERP_CODE_COUNT
    ;

struct CodeInfo {
  std::string_view name;
  std::string_view fields; // which of d, a, b, x the code uses, in the order printed
  std::string_view effect;
};

inline constexpr CodeInfo kCodeInfo[] = {
#define ORVEL_INTERP_CODE_INFO(name, fields, effect) {#name, fields, effect},
    ORVEL_INTERP_CODES(ORVEL_INTERP_CODE_INFO)
#undef ORVEL_INTERP_CODE_INFO
};

inline const CodeInfo& info(Code code) {
  return kCodeInfo[static_cast<std::size_t>(code)];
}

// The int operator codes in ast::Binop's terms: the code of int `op` int.
Code int_code(ast::Binop op);
Code float_code(ast::Binop op);
// The fused compare-and-branch of an int comparison code; none for others.
bool has_int_branch(Code compare);
Code int_branch(Code compare);

struct Instr {
  // The dispatcher's handler of `code`, set when the function is made.
  const void* handler = nullptr;
  std::uint32_t d = 0, a = 0, b = 0, x = 0;
  std::uint32_t location = 0;
  Code code = Code::Move;
};

// One instruction as text, e.g. "IntAdd d=x4 a=x2 b=c7 x=0".
std::string disassemble(const Instr& instr);

} // namespace orvel::rt
