// A decoded and validated module, in the form a translator consumes: every
// type canonical, every function body an instruction list whose immediates
// are resolved and whose operand-stack heights are known.
#pragma once

#include "wasm/error.h"
#include "wasm/imports.h"
#include "wasm/opcodes.h"
#include "wasm/types.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orvel::wasm {

class Engine;

inline constexpr uint32_t kNoIndex = UINT32_MAX;

// One validated instruction. `height` is the operand-stack height before it;
// `dead` marks code after an unconditional branch (stack-polymorphic, never
// executed: a translator can skip it). `arity` and `type`, per opcode:
//   block, loop, if, end   the result count (0 or 1) and the result type
//   br, br_if              the values carried (a loop carries none)
//   return                 the function's results (0 or 1)
//   call                   type: (ref $callee-type)
//   call_ref               type: (ref null $func-type)
//   local.*                type: the local's type
//   select                 type: the result type (bot when unknown in dead code)
//   drop                   type: the dropped operand's type
//   ref.null               type: the null reference type (ref null ht)
//   ref.func               type: (ref $func-type)
//   ref.test, ref.cast     type: the target reference type
//   ref.is_null, ref.as_non_null, ref.eq: type: the operand's type
//   struct.*, array.*      type: (ref $t) of the struct or array type
// The immediates through the accessors below, each of the opcodes it names
// only (another is a broken invariant).
struct Instr {
  Op op = Op::Nop;
  uint8_t arity = 0;
  bool dead = false;
  uint32_t height = 0;
  ValType type;

  // block, loop, if: the index of the matching end.
  uint32_t end() const { return get(a_, is_opener()); }
  // if: the index of its else, or of its end when it has none.
  uint32_t else_at() const { return get(b_, op == Op::If); }
  // else, end: the index of the block, loop or if it closes (kNoIndex: the
  // end of the body).
  uint32_t opener() const { return get(a_, op == Op::Else || op == Op::End); }
  // br, br_if: the label depth, and the index of the target's opening
  // instruction (kNoIndex: the body, that is a return).
  uint32_t depth() const { return get(a_, is_branch()); }
  uint32_t target() const { return get(b_, is_branch()); }
  // call, ref.func: the function index.
  uint32_t func() const { return get(a_, op == Op::Call || op == Op::RefFunc); }
  // local.get, local.set, local.tee: the local index.
  uint32_t local() const { return get(a_, info(op).imm == Imm::Local); }
  // i32.const: the value; f32.const: its bits.
  int32_t i32() const { return int32_t(get(a_, op == Op::I32Const)); }
  uint32_t f32_bits() const { return get(a_, op == Op::F32Const); }
  // Loads and stores: the offset, and the alignment (log2).
  uint32_t offset() const { return get(a_, info(op).imm == Imm::MemArg); }
  uint32_t align() const { return get(b_, info(op).imm == Imm::MemArg); }
  // struct.get*, struct.set: the field index.
  uint32_t field() const { return get(a_, info(op).imm == Imm::TypeField); }
  // array.new_fixed: the element count.
  uint32_t count() const { return get(a_, op == Op::ArrayNewFixed); }

  // The validator's writes, one per accessor.
  void set_end(uint32_t at) { put(a_, is_opener(), at); }
  void set_else(uint32_t at) { put(b_, op == Op::If, at); }
  void set_opener(uint32_t at) { put(a_, op == Op::Else || op == Op::End, at); }
  void set_branch(uint32_t depth, uint32_t target) {
    put(a_, is_branch(), depth);
    b_ = target;
  }
  void set_func(uint32_t index) { put(a_, op == Op::Call || op == Op::RefFunc, index); }
  void set_local(uint32_t index) { put(a_, info(op).imm == Imm::Local, index); }
  void set_i32(int32_t value) { put(a_, op == Op::I32Const, uint32_t(value)); }
  void set_f32_bits(uint32_t bits) { put(a_, op == Op::F32Const, bits); }
  void set_mem_arg(uint32_t offset, uint32_t align) {
    put(a_, info(op).imm == Imm::MemArg, offset);
    b_ = align;
  }
  void set_field(uint32_t index) { put(a_, info(op).imm == Imm::TypeField, index); }
  void set_count(uint32_t n) { put(a_, op == Op::ArrayNewFixed, n); }

  bool is_opener() const { return op == Op::Block || op == Op::Loop || op == Op::If; }
  bool is_branch() const { return op == Op::Br || op == Op::BrIf; }

private:
  static uint32_t get(uint32_t word, bool applies) {
    if (!applies) fail("an instruction immediate that its opcode does not have");
    return word;
  }
  static void put(uint32_t& word, bool applies, uint32_t value) {
    if (!applies) fail("an instruction immediate that its opcode does not have");
    word = value;
  }

  uint32_t a_ = 0;
  uint32_t b_ = 0;
};

struct Function {
  const DefType* type = nullptr;
  uint32_t type_index = 0;
  std::vector<ValType> locals; // parameters first, then the declared locals
  std::vector<Instr> code;     // the body; its last instruction is the final end
  uint32_t max_height = 0;     // the operand stack's greatest height
  uint32_t body_offset = 0;    // byte offset of the body in the module
};

struct Limits {
  uint32_t min = 0;
  std::optional<uint32_t> max;
};

enum class ExternKind : uint8_t { Func = 0, Table = 1, Memory = 2, Global = 3 };

struct Export {
  std::string name;
  ExternKind kind = ExternKind::Func;
  uint32_t index = 0;
};

// An active segment of memory 0 at a constant offset.
struct DataSegment {
  uint32_t offset = 0;
  std::vector<uint8_t> bytes;
};

class Module {
public:
  // Decodes and validates `bytes`: a malformed module is an error naming the
  // byte offset; an ill-typed one names the function and the instruction.
  static std::expected<Module, Error> compile(Engine& engine, std::span<const uint8_t> bytes);

  std::vector<const DefType*> types; // by module type index
  Imports imports;                   // function imports: function indices 0..
  std::vector<Function> functions;   // defined functions: indices after the imports
  std::optional<Limits> memory;      // memory 0
  std::vector<Export> exports;
  std::vector<uint32_t> declared; // function indices of declarative element segments
  std::vector<DataSegment> data;

  uint32_t num_funcs() const { return uint32_t(imports.size() + functions.size()); }
  // The type of function `index` (import or defined).
  const DefType* func_type(uint32_t index) const {
    return index < imports.size() ? imports[index].type : functions[index - imports.size()].type;
  }
  // The first module type index of a canonical type (for printing).
  uint32_t type_index(const DefType* def) const;
};

} // namespace orvel::wasm
