// Writing modules: an instruction sink for function bodies and a module
// builder that lays out the sections. Types here refer to other types by
// module type index (`HeapType::index`).
#pragma once

#include "wasm/module.h"
#include "wasm/opcodes.h"
#include "wasm/types.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvel::wasm {

// Empty, or one result of a value type.
using BlockType = std::optional<ValType>;

// The instruction stream of one function body (or a piece of one).
class Sink {
public:
  // An instruction without immediates (`Op` table entries with `Imm::None`).
  void op(Op op);
  void block(BlockType type) { block_like(Op::Block, type); }
  void loop(BlockType type) { block_like(Op::Loop, type); }
  void if_(BlockType type) { block_like(Op::If, type); }
  void else_() { op(Op::Else); }
  void end() { op(Op::End); }
  void br(uint32_t depth) { with_u32(Op::Br, depth); }
  void br_if(uint32_t depth) { with_u32(Op::BrIf, depth); }
  void return_() { op(Op::Return); }
  void call(uint32_t func) { with_u32(Op::Call, func); }
  void call_ref(uint32_t type) { with_u32(Op::CallRef, type); }
  void drop() { op(Op::Drop); }
  void select() { op(Op::Select); }
  void select(ValType type);
  void unreachable() { op(Op::Unreachable); }
  void local_get(uint32_t index) { with_u32(Op::LocalGet, index); }
  void local_set(uint32_t index) { with_u32(Op::LocalSet, index); }
  void local_tee(uint32_t index) { with_u32(Op::LocalTee, index); }
  void i32_const(int32_t value);
  void f32_const(float value);
  // Loads and stores: `align` is log2 of the alignment.
  void mem(Op op, uint32_t offset, uint32_t align = 2);
  void memory_size() { with_u32(Op::MemorySize, 0); }
  void memory_grow() { with_u32(Op::MemoryGrow, 0); }
  void ref_null(HeapType heap);
  void ref_is_null() { op(Op::RefIsNull); }
  void ref_func(uint32_t func) { with_u32(Op::RefFunc, func); }
  // ref.cast / ref.test to a reference type (nullable or not).
  void ref_cast(ValType type);
  void ref_test(ValType type);
  void struct_new(uint32_t type) { with_u32(Op::StructNew, type); }
  void struct_new_default(uint32_t type) { with_u32(Op::StructNewDefault, type); }
  void struct_get(uint32_t type, uint32_t field) { with_u32_u32(Op::StructGet, type, field); }
  void struct_get_s(uint32_t type, uint32_t field) { with_u32_u32(Op::StructGetS, type, field); }
  void struct_get_u(uint32_t type, uint32_t field) { with_u32_u32(Op::StructGetU, type, field); }
  void struct_set(uint32_t type, uint32_t field) { with_u32_u32(Op::StructSet, type, field); }
  void array_new(uint32_t type) { with_u32(Op::ArrayNew, type); }
  void array_new_default(uint32_t type) { with_u32(Op::ArrayNewDefault, type); }
  void array_new_fixed(uint32_t type, uint32_t count) {
    with_u32_u32(Op::ArrayNewFixed, type, count);
  }
  void array_get(uint32_t type) { with_u32(Op::ArrayGet, type); }
  void array_get_s(uint32_t type) { with_u32(Op::ArrayGetS, type); }
  void array_get_u(uint32_t type) { with_u32(Op::ArrayGetU, type); }
  void array_set(uint32_t type) { with_u32(Op::ArraySet, type); }
  void array_len() { op(Op::ArrayLen); }
  // Bytes written by another sink, appended unchanged.
  void append(std::span<const uint8_t> code) {
    bytes_.insert(bytes_.end(), code.begin(), code.end());
  }

  const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
  void opcode(Op op);
  void block_like(Op op, BlockType type);
  void with_u32(Op op, uint32_t value);
  void with_u32_u32(Op op, uint32_t a, uint32_t b);
  std::vector<uint8_t> bytes_;
};

// A module under construction. Type indices are given in the order types are
// added; function indices number the imports first, so every import must be
// added before the first function.
class Encoder {
public:
  uint32_t func_type(std::span<const ValType> params, std::span<const ValType> results);
  uint32_t struct_type(std::span<const FieldType> fields);
  uint32_t array_type(FieldType element);
  uint32_t import_func(std::string_view module, std::string_view name, uint32_t type);
  // `count` function imports, already encoded (as `encode_import` writes
  // them), before any other import; the index of the first. The bytes are
  // read by finish(), so they must live until then.
  uint32_t import_funcs(std::span<const uint8_t> encoded, uint32_t count);
  // Appends the import section entry of a function import to `out`.
  static void encode_import(std::vector<uint8_t>& out, std::string_view module,
                            std::string_view name, uint32_t type);
  // A defined function: its type, the locals after the parameters and its
  // body, which the final `end` closes (the body must end with it).
  uint32_t function(uint32_t type, std::span<const ValType> locals, std::span<const uint8_t> body);
  void memory(Limits limits);
  void export_(std::string_view name, ExternKind kind, uint32_t index);
  // A declarative element segment of function references.
  void declare(std::span<const uint32_t> funcs);
  // An active data segment of memory 0 at `offset` (an i32.const).
  void data(uint32_t offset, std::span<const uint8_t> bytes);

  // The module: header and the sections type, import, function, memory,
  // export, element, code and data, each written even when empty.
  std::vector<uint8_t> finish() const;

private:
  struct Section {
    uint32_t count = 0;
    std::vector<uint8_t> bytes;
  };
  Section types_, imports_, functions_, memories_, exports_, elements_, code_, data_;
  std::span<const uint8_t> encoded_imports_; // in front of imports_.bytes
  uint32_t num_imports_ = 0;
};

} // namespace orvel::wasm
