/*
 * Finds the host helper for an operator on a given operand type by scanning kOpHelpers, and gives
 * the engine types of that helper's parameters and result.
 */
#include "codegen/op_helpers.h"

#include "codegen/host_types.h"
#include "utils/panic.h"

namespace orvel::rt {

namespace {

// Whether `ty` is the kind the helper's operands name.
bool takes(OpOperands operands, Type ty) {
  switch (operands) {
  case OpOperands::Int: return ty.is<kind::Int>();
  case OpOperands::Float: return ty.is<kind::Float>();
  case OpOperands::String: return ty.is<kind::String>();
  }
  unreachable();
}

} // namespace

const OpHelper* op_helper(ast::Binop op, Type ty) {
  // The first entry matching both operator and operand kind wins; `**` on a float skips the int
  // row.
  for (const OpHelper& helper : kOpHelpers)
    if (helper.op == op && takes(helper.operands, ty)) return &helper;
  return nullptr;
}

wasm::ValType operand_type(const OpHelper& helper) {
  switch (helper.operands) {
  case OpOperands::Int: return wasm::ValType::i32();
  case OpOperands::Float: return wasm::ValType::f32();
  case OpOperands::String: return REFEXTERN;
  }
  unreachable();
}

wasm::ValType result_type(const OpHelper& helper) {
  // String helpers compare, so externref operands give an i32 result; the others return their
  // operand type, as f32 for float_exp.
  return helper.operands == OpOperands::String ? wasm::ValType::i32() : operand_type(helper);
}

} // namespace orvel::rt
