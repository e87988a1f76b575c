// The interpreter's decoded form of a body: one Step per statement and one
// Exit per terminator, made once per function. The shapes that dominate loops
// (a local or constant moved into a local, an operator on numbers, an element
// or field read or written through a local, an int-to-float cast, the unit
// value, a call of a closure held in a local, a branch on a local, a return
// of a local or a number) are decoded so that running them reads no bytecode;
// everything else runs through the general evaluation.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "bc/types.h"
#include "wasm/objects.h"
#include "wasm/value.h"

namespace orvel::rt {

// An operand of a decoded step: a local, or a number known in advance.
struct StepOperand {
  bool is_local = false;
  bc::LocalIdx local = 0; // when is_local
  wasm::Val value{};      // otherwise
};

// What a step learnt of the last object type it read a part of. The runtime
// runs on one thread at a time, so steps keep it as they run.
//
// Invariant: the cache is learnt only from a read that checked the object in
// full, so a later read of an object of exactly the cached type needs no
// check but the index. A type descriptor lives as long as the engine and is
// never reused for another type, and a step belongs to one runtime, so a
// stale entry can only miss.
using SlotCache = wasm::ReadCache;

struct Step {
  enum class Kind : std::uint8_t {
    Move,       // dest := a
    IntOp,      // dest := a op b on i32, an operator that cannot fail
    IntDivOp,   // dest := a op b on i32 for Div and Rem, by a divisor other than 0
    FloatOp,    // dest := a op b on f32 (arithmetic or comparison)
    IntToFloat, // dest := a as float
    Load,       // dest := a[b], the element of the array in local a
    Field,      // dest := a.field, of the struct or stack entry in local a
    Store,      // dest[b] := a, into the array in local dest
    StoreField, // dest.field := a, into the struct or stack entry in local dest
    Unit,       // dest := the unit value
    Call,       // dest := a(args), a call of the closure in local a
    General,    // the statement itself
  };
  // For a stack allocation that reuses its entry, its index among those
  // allocations of the function; otherwise this.
  static constexpr std::uint32_t kFreshEntry = UINT32_MAX;

  Kind kind = Kind::General;
  ast::Binop op = ast::Binop::Add;
  std::uint32_t site = kFreshEntry;
  bc::LocalIdx dest = 0;   // a local, for every kind but General
  std::uint32_t field = 0; // Field, StoreField
  StepOperand a{}, b{};
  const bc::Statement* statement = nullptr;
  // General: a Binop on empty tuples or structs, whose one value is the unit
  // value, so that its operands are equal whichever objects they are.
  bool unit_operands = false;
  std::vector<StepOperand> args{}; // Call
  // Load and Field: the object read; Call: a closure type, its environment's
  // slot.
  mutable SlotCache cache{};
};

struct BlockSteps;

// A decoded terminator: a jump, a branch on a local, a return of a number or
// a local, or the terminator itself.
struct Exit {
  enum class Kind : std::uint8_t { Jump, Branch, Return, General };
  Kind kind = Kind::General;
  bc::LocalIdx cond = 0;       // Branch
  bc::BasicBlockIdx next = 0;  // Jump; Branch when the condition is true
  bc::BasicBlockIdx other = 0; // Branch when the condition is false
  StepOperand value{};         // Return
  // The decoded blocks `next` and `other`; null for one the body lacks.
  const BlockSteps* next_steps = nullptr;
  const BlockSteps* other_steps = nullptr;
};

struct BlockSteps {
  const bc::BasicBlock* block;
  std::vector<Step> steps;
  Exit exit;
  // The location indices of (block, 0) and of the terminator (0 for a block
  // outside the body's order).
  bc::LocationIdx base;
  bc::LocationIdx last;
};

struct DecodedBody {
  std::vector<BlockSteps> blocks; // by block index
  std::uint32_t reusing_sites;
};

// `structs` is the type checker's table of struct fields by name.
DecodedBody decode_steps(const bc::Function& function,
                         const std::unordered_map<Symbol, std::vector<Type>>& structs);

} // namespace orvel::rt
