// The interpreter's decoded form of a body, made once per function: every
// statement and every terminator becomes steps, and running them reads no
// bytecode. A step's operands are locals or numbers known in advance. Any
// other operand (a text, a named function, a place read through projections)
// is first read into a scratch local, a local past the function's own, by a
// step of its own; so is each prefix of a place read or written through
// several projections, one projection per step. The steps of a statement
// make its reads in the order the statement makes them: its operands in
// order, then the place it writes.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "bc/types.h"
#include "wasm/objects.h"
#include "wasm/types.h"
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
    // The kinds that make no call, run inline in the interpreter's loop.
    Move,       // dest := a
    IntOp,      // dest := a op b on i32, an operator that cannot fail
    IntDivOp,   // dest := a op b on i32 for Div and Rem, by a divisor other than 0
    FloatOp,    // dest := a op b on f32 (arithmetic or comparison)
    FlagOp,     // dest := a op b on flags
    SameOp,     // dest := a op b for Eq and Neq on references: whether they are one object
    IntToFloat, // dest := a as float
    Load,       // dest := a[b], the element of the array or stack entry in local a
    Field,      // dest := a.index, the field of the struct or stack entry in local a
    Store,      // dest[b] := a, into the array or stack entry in local dest
    StoreField, // dest.index := a, into the struct or stack entry in local dest
    Unit,       // dest := the unit value
    // The others.
    Text,        // dest := a new text holding `text`
    TextOp,      // dest := a op b on texts: Concat, Eq or Neq
    ToInterface, // dest := a as interface `name`: a and the method table of struct `other`'s impl
    Closure,     // dest := the closure of function `name` over the environment `args`
    Alloc,       // dest := a new `alloc` of `args` at `loc`
    AllocCopy,   // dest := a new array of b copies of a at `loc`
    Call,        // dest := a(args), a call of the closure in local a
    MethodCall,  // dest := a.method(args), the method in slot `index` of interface value a
  };
  // For a stack allocation that reuses its entry, its index among those
  // allocations of the function; otherwise this.
  static constexpr std::uint32_t kFreshEntry = UINT32_MAX;

  Kind kind = Kind::Move;
  ast::Binop op = ast::Binop::Add;            // the *Op kinds
  bc::AllocKind alloc = bc::AllocKind::Tuple; // Alloc
  bc::AllocLoc loc = bc::AllocLoc::Heap;      // Alloc, AllocCopy
  bool unit_operands = false;                 // SameOp: both are empty tuples or structs
  bc::LocationIdx location = 0;               // of its statement or terminator
  bc::LocalIdx dest = 0;                      // a local
  std::uint32_t index = 0;                    // Field, StoreField, MethodCall
  std::uint32_t site = kFreshEntry;           // Alloc, AllocCopy
  StepOperand a{}, b{};
  std::vector<StepOperand> args{}; // Closure, Alloc, Call, MethodCall
  Symbol name{}, other{};          // Closure, ToInterface
  wasm::ValType empty_elem{};      // a heap array's element type when it is empty
  std::string text{};              // Text
  // Load and Field: the object read; Call: a closure type, its environment's
  // slot.
  mutable SlotCache cache{};
};

struct BlockSteps;

// A decoded terminator: a jump, a branch on a local, or a return of a number
// or a local.
struct Exit {
  enum class Kind : std::uint8_t { Jump, Branch, Return };
  Kind kind = Kind::Return;
  bc::LocalIdx cond = 0;       // Branch
  bc::BasicBlockIdx next = 0;  // Jump; Branch when the condition is true
  bc::BasicBlockIdx other = 0; // Branch when the condition is false
  StepOperand value{};         // Return
  // The decoded blocks `next` and `other`; null for one the body lacks.
  const BlockSteps* next_steps = nullptr;
  const BlockSteps* other_steps = nullptr;
};

struct BlockSteps {
  std::vector<Step> steps; // the statements', then those the terminator reads through
  Exit exit;
  // The location index of the terminator (0 for a block outside the body's
  // order).
  bc::LocationIdx last = 0;
};

struct DecodedBody {
  std::vector<BlockSteps> blocks; // by block index
  std::uint32_t reusing_sites;
  std::size_t locals; // the function's and the scratch locals
};

// `structs` is the type checker's table of struct fields by name.
DecodedBody decode_steps(const bc::Function& function,
                         const std::unordered_map<Symbol, std::vector<Type>>& structs);

} // namespace orvel::rt
