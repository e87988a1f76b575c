// Translation of validated function bodies into LLVM IR: one LLVM function
// per wasm function, with the signature and the failure protocol of abi.h.
#pragma once

#include "wasm/internal/instance.h"
#include "wasm/internal/native/abi.h"
#include "wasm/module.h"

#include <map>
#include <string>
#include <vector>

namespace llvm {
class Function;
class FunctionType;
class Module;
} // namespace llvm

namespace orvel::wasm::native {

// What the functions of one instance share while they are translated.
struct Unit {
  llvm::Module& ir;
  const Module& module;
  InstanceData& inst;
  const Helpers& helpers;
  std::vector<llvm::Function*> funcs; // by defined function, null outside the batch
  // The engine functions the IR names, by name, with their addresses.
  std::map<std::string, uint64_t> symbols = {};
};

// Why the translation does not cover `func` (several results, its own or
// a callee's), or null.
const char* declined(const InstanceData& inst, const Function& func);

// (entry, depth, parameters...) -> status, or {status, result}.
llvm::FunctionType* signature(llvm::Module& ir, const DefType* type);

// Fills the body of unit.funcs[index].
void lower(Unit& unit, uint32_t index);

// Entry code (abi.h's EntryCode) named `name` that runs defined function
// `index` from loop instruction `loop` on an interpreted frame: the locals
// in its first slots, the loop's operands in the slots after them.
void lower_from_loop(Unit& unit, uint32_t index, uint32_t loop, const std::string& name);

// The entry code of unit.funcs[index] (abi.h's EntryCode), named `name`.
llvm::Function* entry_code(Unit& unit, uint32_t index, const std::string& name);

} // namespace orvel::wasm::native
