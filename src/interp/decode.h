// Decodes a bytecode function once into the interpreter's code (code.h).
//
// Every statement and terminator becomes instructions, and running them reads
// no bytecode. An operand that is neither a local nor a number (a text, a
// named function, a place read through projections) is first read into a
// scratch slot by an instruction of its own; so is each prefix of a place
// read or written through several projections, one projection per
// instruction. The instructions of a statement make its reads in the order
// the statement makes them: its operands in order, then the place it writes.
//
// A definite-assignment pass over the control-flow graph proves which reads
// find their local written; only the others are preceded by a CheckPresent,
// and only a function that has any starts its frame with its locals marked
// absent. A named function called in the same block (`t = closure(f, [])`
// then `x = t(...)`, `t` read nowhere else and no call between, or a call of
// a function operand) becomes one CallNamed, which makes no closure; a copy
// into a local read once later in the block is read from its source; an int
// comparison read only by the branch after it becomes one compare-and-branch.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "bc/types.h"
#include "interp/code.h"
#include "rt/runtime.h"
#include "wasm/func.h"
#include "wasm/objects.h"
#include "wasm/types.h"
#include "wasm/value.h"

namespace orvel::rt {

// What a load, a field read or a call learnt of the last object type it read
// a part of. The runtime runs on one thread at a time, so instructions keep
// it as they run.
//
// Invariant: the cache is learnt only from a read that checked the object in
// full, so a later read of an object of exactly the cached type needs no
// check but the index. A type descriptor lives as long as the engine and is
// never reused for another type, and code belongs to one runtime, so a stale
// entry can only miss.
using SlotCache = wasm::ReadCache;

// The operands and state of an instruction that has more than fits in one.
struct Site {
  // For a stack allocation that reuses its entry, its index among those
  // allocations of the function; otherwise this.
  static constexpr std::uint32_t kFreshEntry = UINT32_MAX;

  std::uint32_t args = 0, count = 0; // the slots read, in Code::arg_slots
  Symbol name{};                     // Closure, CallNamed: the function; ToInterface: the interface
  Symbol other{};                    // ToInterface: the struct
  bc::AllocKind alloc = bc::AllocKind::Tuple; // Alloc
  bc::AllocLoc loc = bc::AllocLoc::Heap;      // Alloc, AllocCopy
  std::uint32_t entry = kFreshEntry;          // Alloc, AllocCopy on the stack
  wasm::ValType empty_elem{};                 // a heap array's element type when it is empty
  std::uint32_t method = 0;                   // MethodCall: the slot in the method table
  // Call: the closure type and its environment's slot.
  mutable SlotCache cache{};
  // The allocators of the heap tuple made here (Alloc, Closure's environment)
  // and of the pair (Closure, ToInterface).
  mutable Runtime::TupleSite tuple{}, pair{};
  // Closure, CallNamed: the function the map held at `version`.
  mutable wasm::FuncInst* func = nullptr;
  mutable std::uint64_t version = 0;
  // Calls: the function called last and its host data (Func::host_data,
  // which never changes for a function); whether it is interpreted and its
  // parameters have the types of the arguments read here.
  mutable wasm::FuncInst* callee = nullptr;
  mutable const void* callee_host_data = nullptr;
  mutable bool args_typed = false;
};

// Where a block's code starts and which locations it covers.
struct BlockCode {
  std::uint32_t start = 0;
  bc::LocationIdx first = 0, last = 0; // 0 and 0 for a block outside the body's order
};

struct DecodedBody {
  std::vector<Instr> code;
  // By block index, then one for each jump target the body lacks (whose code
  // is a NoBlock).
  std::vector<BlockCode> blocks;
  std::vector<std::uint32_t> arg_slots;
  std::vector<Site> sites;
  std::vector<std::string> texts;
  std::uint32_t caches = 0;        // the read caches of Load and Field, by x
  std::uint32_t write_caches = 0;  // the write caches of Store and StoreField, by x
  std::uint32_t reusing_sites = 0; // stack allocations that reuse their entry
  std::uint32_t locals = 0;        // the function's and the scratch locals
  // The values of the slots after the locals: the unit value first.
  std::vector<wasm::Val> constants;
  // Whether some read may find its local unwritten.
  bool checks_presence = false;
};

// `structs` is the type checker's table of struct fields by name; `unit` the
// runtime's unit value. With `threads_jumps`, a jump to a block that only
// jumps goes straight to where that one leads (which skips the coverage of
// the blocks between).
DecodedBody decode(const bc::Function& function,
                   const std::unordered_map<Symbol, std::vector<Type>>& structs, wasm::Val unit,
                   bool threads_jumps);

} // namespace orvel::rt
