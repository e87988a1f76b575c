// The operators compiled code computes by calling the host, where the engine
// has no instruction of the same meaning: `**` on ints and floats, `%` on
// floats, `==` and `!=` on strings. The runtime defines each under
// kOpHelperModule with the meaning of ast/ops.h; a module imports those it
// calls.
#pragma once

#include <cstdint>
#include <string_view>

#include "ast/type.h"
#include "ast/types.h"
#include "wasm/types.h"

namespace orvel::rt {

// Not an identifier, so no compiled function's module takes the name.
inline constexpr std::string_view kOpHelperModule = "host.ops";

enum class OpOperands : std::uint8_t { Int, Float, String };

struct OpHelper {
  const char* name;
  ast::Binop op;
  OpOperands operands;
};

inline constexpr OpHelper kOpHelpers[] = {
    {"int_exp", ast::Binop::Exp, OpOperands::Int},
    {"float_exp", ast::Binop::Exp, OpOperands::Float},
    {"float_rem", ast::Binop::Rem, OpOperands::Float},
    {"string_eq", ast::Binop::Eq, OpOperands::String},
    {"string_neq", ast::Binop::Neq, OpOperands::String},
};

// The helper that computes `op` on operands of `ty`; null where the engine
// has an instruction, or the operator is not one of these.
const OpHelper* op_helper(ast::Binop op, Type ty);

// The type of each of its two parameters, and of its result.
wasm::ValType operand_type(const OpHelper& helper);
wasm::ValType result_type(const OpHelper& helper);

} // namespace orvel::rt
