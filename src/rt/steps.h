// The interpreter's decoded form of a body: one Step per statement, made once
// per function. The shapes that dominate loops (a local or constant moved into
// a local, an integer or float operator on locals and constants, the unit
// value) are decoded so that running them reads no bytecode; every other
// statement runs through the general evaluation of its rvalue.
#pragma once

#include <cstdint>
#include <vector>

#include "bc/types.h"
#include "wasm/value.h"

namespace orvel::rt {

// An operand of a decoded step: a local, or a number known in advance.
struct StepOperand {
  bool is_local;
  bc::LocalIdx local; // when is_local
  wasm::Val value;    // otherwise
};

struct Step {
  enum class Kind : std::uint8_t {
    Move,    // dest := a
    IntOp,   // dest := a op b on i32, for the operators that cannot fail
    FloatOp, // dest := a op b on f32 (arithmetic or comparison)
    Load,    // dest := a[b], the element of the array in local a
    Unit,    // dest := the unit value
    General, // the statement itself
  };
  Kind kind;
  ast::Binop op;
  bc::LocalIdx dest; // a local without projection, for every kind but General
  StepOperand a, b;
  const bc::Statement* statement;
};

// The steps of every block, by block index.
std::vector<std::vector<Step>> decode_steps(const bc::Body& body);

} // namespace orvel::rt
