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
// executed: a translator can skip it). Per opcode:
//   block, loop, if    a: index of the matching end, b: index of the else
//                      (if only; else the end), arity: result count (0 or 1),
//                      type: the result type when arity is 1
//   else               a: index of the if
//   end                a: index of the opening block, loop or if (kNoIndex
//                      for the end of the body), arity, type: as the opener
//   br, br_if          a: depth, b: index of the target's opening instruction
//                      (kNoIndex: the body, that is a return), arity and
//                      type: the values carried (a loop carries none)
//   return             arity, type: the function's results (0 or 1)
//   call               a: function index, type: (ref $callee-type)
//   call_ref           type: (ref null $func-type)
//   local.*            a: local index, type: the local's type
//   i32.const          a: the value; f32.const a: the bits
//   loads, stores      a: offset, b: alignment (log2)
//   memory.*           nothing
//   select             type: the result type (bot when unknown in dead code)
//   drop               type: the dropped operand's type
//   ref.null           type: the null reference type (ref null ht)
//   ref.func           a: function index, type: (ref $func-type)
//   ref.test, ref.cast type: the target reference type
//   ref.is_null, ref.as_non_null, ref.eq: type: the operand's type
//   struct.*, array.*  type: (ref $t) of the struct or array type; a: field
//                      index (struct.get/set), element count (new_fixed)
struct Instr {
  Op op = Op::Nop;
  uint8_t arity = 0;
  bool dead = false;
  uint32_t height = 0;
  uint32_t a = 0;
  uint32_t b = 0;
  ValType type;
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
