// The instructions the layer encodes, decodes, validates and prints: one
// table, expanded by the encoder, the decoder, the validator and the printer.
#pragma once

#include <cstdint>

namespace orvel::wasm {

// The immediates that follow an opcode.
enum class Imm : uint8_t {
  // No immediates: the decoder reads only the opcode, as for else, end, return, drop, the untyped
  // select and every numeric operator in the table.
  None,
  // Used by block, loop and if; the validator records the result count and type in Instr::arity
  // and Instr::type, limited to zero or one result.
  Block,     // block type: empty or one value type
  // Used by br and br_if; the validator turns the depth into both Instr::depth and the index of
  // the target's opening instruction.
  Label,     // branch depth
  // Used by call and ref.func, the two opcodes whose Instr::func accessor reads the index;
  // imported functions take the lowest indices.
  Func,      // function index
  // Used by local.get, local.set and local.tee. Instr::local accepts any opcode with this
  // immediate, so tagging another row Local would give it a local accessor too.
  Local,     // local index
  // Only i32.const; Instr keeps the value in a 32-bit word and returns it, cast back to signed,
  // through i32().
  I32,       // signed LEB128
  // Only f32.const; Instr keeps the four bytes as raw bits (f32_bits) rather than converting them
  // to a float.
  F32,       // 4 bytes, little-endian
  // Used by the loads and stores. The binary puts the alignment first, but Instr::set_mem_arg
  // takes the offset first, keeping it in the word offset() reads.
  MemArg,    // alignment (log2), offset
  // Used by memory.size and memory.grow; the module describes only memory 0 (Module::memory).
  MemIdx,    // memory index, must be 0
  // Used by struct.new, struct.new_default, array.new, array.new_default, array.get, array.get_s,
  // array.get_u, array.set and call_ref; array.len has no type index.
  Type,      // type index
  // Used by struct.get, struct.get_s, struct.get_u and struct.set; Instr::field reads the field
  // index for any opcode with this immediate.
  TypeField, // type index, field index
  // Only array.new_fixed; the count is how many operands it takes, read back through Instr::count.
  TypeCount, // type index, element count
  // Used by ref.null and the four ref.test and ref.cast rows; their nullable forms differ by code
  // (21 and 23), not by an immediate.
  HeapType,  // heap type (ref.null, ref.test, ref.cast)
  // Only the typed select (0x1C); the untyped select (0x1B) carries no immediate, and its result
  // type comes from the validator instead.
  SelectT,   // vector of value types (exactly one)
};

// The operand and result types of an instruction whose typing is fixed:
// X(name, operand count, operand type, result count, result type); `Special`
// ones are typed by the validator case by case.
#define ORVEL_WASM_SIGS(X)                                                                         \
  X(Special, 0, i32, 0, i32)                                                                       \
  X(I_I, 1, i32, 1, i32)  /* [i32] -> [i32] */                                                     \
  X(II_I, 2, i32, 1, i32) /* [i32 i32] -> [i32] */                                                 \
  X(F_F, 1, f32, 1, f32)  /* [f32] -> [f32] */                                                     \
  X(FF_F, 2, f32, 1, f32) /* [f32 f32] -> [f32] */                                                 \
  X(FF_I, 2, f32, 1, i32) /* [f32 f32] -> [i32] */                                                 \
  X(I_F, 1, i32, 1, f32)  /* [i32] -> [f32] */                                                     \
  X(F_I, 1, f32, 1, i32)  /* [f32] -> [i32] */                                                     \
  X(II_, 2, i32, 0, i32)  /* [i32 i32] -> [] */                                                    \
  X(_I, 0, i32, 1, i32)   /* [] -> [i32] */

// One enumerator per row of ORVEL_WASM_SIGS, in row order, so Special is 0 and I_I is 1. For
// example, I32Load is I_I (address in, value out), and I32Store is II_ (address and value in,
// nothing out).
enum class Sig : uint8_t {
// This expansion keeps only the name and drops the counts and types.
#define ORVEL_WASM_SIG_ENUM(name, operands, operand, results, result) name,
  ORVEL_WASM_SIGS(ORVEL_WASM_SIG_ENUM)
#undef ORVEL_WASM_SIG_ENUM
};

// X(Name, text, prefix, code, immediate, signature); prefix 0 is a one-byte
// opcode, 0xFB the garbage-collection group (code is then a LEB128 u32).
#define ORVEL_WASM_OPS(X)                                                                          \
  X(Unreachable, "unreachable", 0, 0x00, None, Special)                                            \
  X(Nop, "nop", 0, 0x01, None, Special)                                                            \
  X(Block, "block", 0, 0x02, Block, Special)                                                       \
  X(Loop, "loop", 0, 0x03, Block, Special)                                                         \
  X(If, "if", 0, 0x04, Block, Special)                                                             \
  X(Else, "else", 0, 0x05, None, Special)                                                          \
  X(End, "end", 0, 0x0B, None, Special)                                                            \
  X(Br, "br", 0, 0x0C, Label, Special)                                                             \
  X(BrIf, "br_if", 0, 0x0D, Label, Special)                                                        \
  X(Return, "return", 0, 0x0F, None, Special)                                                      \
  X(Call, "call", 0, 0x10, Func, Special)                                                          \
  X(CallRef, "call_ref", 0, 0x14, Type, Special)                                                   \
  X(Drop, "drop", 0, 0x1A, None, Special)                                                          \
  X(Select, "select", 0, 0x1B, None, Special)                                                      \
  X(SelectT, "select", 0, 0x1C, SelectT, Special)                                                  \
  X(LocalGet, "local.get", 0, 0x20, Local, Special)                                                \
  X(LocalSet, "local.set", 0, 0x21, Local, Special)                                                \
  X(LocalTee, "local.tee", 0, 0x22, Local, Special)                                                \
  X(I32Load, "i32.load", 0, 0x28, MemArg, I_I)                                                     \
  X(I32Load8S, "i32.load8_s", 0, 0x2C, MemArg, I_I)                                                \
  X(I32Load8U, "i32.load8_u", 0, 0x2D, MemArg, I_I)                                                \
  X(I32Store, "i32.store", 0, 0x36, MemArg, II_)                                                   \
  X(I32Store8, "i32.store8", 0, 0x3A, MemArg, II_)                                                 \
  X(MemorySize, "memory.size", 0, 0x3F, MemIdx, _I)                                                \
  X(MemoryGrow, "memory.grow", 0, 0x40, MemIdx, I_I)                                               \
  X(I32Const, "i32.const", 0, 0x41, I32, Special)                                                  \
  X(F32Const, "f32.const", 0, 0x43, F32, Special)                                                  \
  X(I32Eqz, "i32.eqz", 0, 0x45, None, I_I)                                                         \
  X(I32Eq, "i32.eq", 0, 0x46, None, II_I)                                                          \
  X(I32Ne, "i32.ne", 0, 0x47, None, II_I)                                                          \
  X(I32LtS, "i32.lt_s", 0, 0x48, None, II_I)                                                       \
  X(I32LtU, "i32.lt_u", 0, 0x49, None, II_I)                                                       \
  X(I32GtS, "i32.gt_s", 0, 0x4A, None, II_I)                                                       \
  X(I32GtU, "i32.gt_u", 0, 0x4B, None, II_I)                                                       \
  X(I32LeS, "i32.le_s", 0, 0x4C, None, II_I)                                                       \
  X(I32LeU, "i32.le_u", 0, 0x4D, None, II_I)                                                       \
  X(I32GeS, "i32.ge_s", 0, 0x4E, None, II_I)                                                       \
  X(I32GeU, "i32.ge_u", 0, 0x4F, None, II_I)                                                       \
  X(F32Eq, "f32.eq", 0, 0x5B, None, FF_I)                                                          \
  X(F32Ne, "f32.ne", 0, 0x5C, None, FF_I)                                                          \
  X(F32Lt, "f32.lt", 0, 0x5D, None, FF_I)                                                          \
  X(F32Gt, "f32.gt", 0, 0x5E, None, FF_I)                                                          \
  X(F32Le, "f32.le", 0, 0x5F, None, FF_I)                                                          \
  X(F32Ge, "f32.ge", 0, 0x60, None, FF_I)                                                          \
  X(I32Clz, "i32.clz", 0, 0x67, None, I_I)                                                         \
  X(I32Ctz, "i32.ctz", 0, 0x68, None, I_I)                                                         \
  X(I32Popcnt, "i32.popcnt", 0, 0x69, None, I_I)                                                   \
  X(I32Add, "i32.add", 0, 0x6A, None, II_I)                                                        \
  X(I32Sub, "i32.sub", 0, 0x6B, None, II_I)                                                        \
  X(I32Mul, "i32.mul", 0, 0x6C, None, II_I)                                                        \
  X(I32DivS, "i32.div_s", 0, 0x6D, None, II_I)                                                     \
  X(I32DivU, "i32.div_u", 0, 0x6E, None, II_I)                                                     \
  X(I32RemS, "i32.rem_s", 0, 0x6F, None, II_I)                                                     \
  X(I32RemU, "i32.rem_u", 0, 0x70, None, II_I)                                                     \
  X(I32And, "i32.and", 0, 0x71, None, II_I)                                                        \
  X(I32Or, "i32.or", 0, 0x72, None, II_I)                                                          \
  X(I32Xor, "i32.xor", 0, 0x73, None, II_I)                                                        \
  X(I32Shl, "i32.shl", 0, 0x74, None, II_I)                                                        \
  X(I32ShrS, "i32.shr_s", 0, 0x75, None, II_I)                                                     \
  X(I32ShrU, "i32.shr_u", 0, 0x76, None, II_I)                                                     \
  X(I32Rotl, "i32.rotl", 0, 0x77, None, II_I)                                                      \
  X(I32Rotr, "i32.rotr", 0, 0x78, None, II_I)                                                      \
  X(F32Abs, "f32.abs", 0, 0x8B, None, F_F)                                                         \
  X(F32Neg, "f32.neg", 0, 0x8C, None, F_F)                                                         \
  X(F32Ceil, "f32.ceil", 0, 0x8D, None, F_F)                                                       \
  X(F32Floor, "f32.floor", 0, 0x8E, None, F_F)                                                     \
  X(F32Trunc, "f32.trunc", 0, 0x8F, None, F_F)                                                     \
  X(F32Nearest, "f32.nearest", 0, 0x90, None, F_F)                                                 \
  X(F32Sqrt, "f32.sqrt", 0, 0x91, None, F_F)                                                       \
  X(F32Add, "f32.add", 0, 0x92, None, FF_F)                                                        \
  X(F32Sub, "f32.sub", 0, 0x93, None, FF_F)                                                        \
  X(F32Mul, "f32.mul", 0, 0x94, None, FF_F)                                                        \
  X(F32Div, "f32.div", 0, 0x95, None, FF_F)                                                        \
  X(F32Min, "f32.min", 0, 0x96, None, FF_F)                                                        \
  X(F32Max, "f32.max", 0, 0x97, None, FF_F)                                                        \
  X(F32Copysign, "f32.copysign", 0, 0x98, None, FF_F)                                              \
  X(I32TruncF32S, "i32.trunc_f32_s", 0, 0xA8, None, F_I)                                           \
  X(I32TruncF32U, "i32.trunc_f32_u", 0, 0xA9, None, F_I)                                           \
  X(F32ConvertI32S, "f32.convert_i32_s", 0, 0xB2, None, I_F)                                       \
  X(F32ConvertI32U, "f32.convert_i32_u", 0, 0xB3, None, I_F)                                       \
  X(I32ReinterpretF32, "i32.reinterpret_f32", 0, 0xBC, None, F_I)                                  \
  X(F32ReinterpretI32, "f32.reinterpret_i32", 0, 0xBE, None, I_F)                                  \
  X(I32Extend8S, "i32.extend8_s", 0, 0xC0, None, I_I)                                              \
  X(I32Extend16S, "i32.extend16_s", 0, 0xC1, None, I_I)                                            \
  X(RefNull, "ref.null", 0, 0xD0, HeapType, Special)                                               \
  X(RefIsNull, "ref.is_null", 0, 0xD1, None, Special)                                              \
  X(RefFunc, "ref.func", 0, 0xD2, Func, Special)                                                   \
  X(RefEq, "ref.eq", 0, 0xD3, None, Special)                                                       \
  X(RefAsNonNull, "ref.as_non_null", 0, 0xD4, None, Special)                                       \
  X(StructNew, "struct.new", 0xFB, 0, Type, Special)                                               \
  X(StructNewDefault, "struct.new_default", 0xFB, 1, Type, Special)                                \
  X(StructGet, "struct.get", 0xFB, 2, TypeField, Special)                                          \
  X(StructGetS, "struct.get_s", 0xFB, 3, TypeField, Special)                                       \
  X(StructGetU, "struct.get_u", 0xFB, 4, TypeField, Special)                                       \
  X(StructSet, "struct.set", 0xFB, 5, TypeField, Special)                                          \
  X(ArrayNew, "array.new", 0xFB, 6, Type, Special)                                                 \
  X(ArrayNewDefault, "array.new_default", 0xFB, 7, Type, Special)                                  \
  X(ArrayNewFixed, "array.new_fixed", 0xFB, 8, TypeCount, Special)                                 \
  X(ArrayGet, "array.get", 0xFB, 11, Type, Special)                                                \
  X(ArrayGetS, "array.get_s", 0xFB, 12, Type, Special)                                             \
  X(ArrayGetU, "array.get_u", 0xFB, 13, Type, Special)                                             \
  X(ArraySet, "array.set", 0xFB, 14, Type, Special)                                                \
  X(ArrayLen, "array.len", 0xFB, 15, None, Special)                                                \
  X(RefTest, "ref.test", 0xFB, 20, HeapType, Special)                                              \
  X(RefTestNull, "ref.test", 0xFB, 21, HeapType, Special)                                          \
  X(RefCast, "ref.cast", 0xFB, 22, HeapType, Special)                                              \
  X(RefCastNull, "ref.cast", 0xFB, 23, HeapType, Special)

// Enumerators follow ORVEL_WASM_OPS row by row, so an Op's value is its row index, not its binary
// code: Op::I32Const is 25, while its byte is 0x41.
enum class Op : uint16_t {
// Only the name is used; the other five columns fill kOpInfo below.
#define ORVEL_WASM_OP_ENUM(name, text, prefix, code, imm, sig) name,
  ORVEL_WASM_OPS(ORVEL_WASM_OP_ENUM)
#undef ORVEL_WASM_OP_ENUM
};

// The columns of one table row other than the name, one row per Op.
struct OpInfo {
  // Text for printing. Select, ref.test and ref.cast each appear on two rows, so text alone does
  // not pick out one Op.
  const char* text;
  // 0 for a one-byte opcode, 0xFB for the garbage-collection group.
  uint8_t prefix;
  // For prefix 0, the opcode byte. For 0xFB, the LEB128 value after the prefix, at most 23 in this
  // table, so it fits a byte and encodes as a single LEB128 byte.
  uint8_t code;
  // Which immediates follow; the Instr accessors consult it, e.g. local() requires Imm::Local and
  // offset() requires Imm::MemArg.
  Imm imm;
  // Fixed typing for the numeric and memory rows; every control, local, constant, reference and GC
  // row is Special.
  Sig sig;
};

// Built from the same table in the same order as Op, so kOpInfo[i] describes the Op whose value is
// i; adding a row extends both together.
inline constexpr OpInfo kOpInfo[] = {
#define ORVEL_WASM_OP_INFO(name, text, prefix, code, imm, sig)                                     \
  {text, prefix, code, Imm::imm, Sig::sig},
    ORVEL_WASM_OPS(ORVEL_WASM_OP_INFO)
#undef ORVEL_WASM_OP_INFO
};

// op must be one of the declared enumerators, because the index is not checked against the array's
// length.
constexpr const OpInfo& info(Op op) {
  // Example: info(Op::I32Const) is row 25, giving text "i32.const", prefix 0, code 0x41, Imm::I32
  // and Sig::Special.
  return kOpInfo[static_cast<size_t>(op)];
}

} // namespace orvel::wasm
