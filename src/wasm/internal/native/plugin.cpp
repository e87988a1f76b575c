// The loaded module's entry: one LLVM module per batch of functions.
#include "wasm/internal/native/abi.h"
#include "wasm/internal/native/compile.h"
#include "wasm/internal/native/jit.h"
#include "wasm/internal/native/lower.h"

#include <llvm/IR/Function.h>
#include <llvm/IR/Module.h>

#include <string>
#include <vector>

namespace orvel::wasm::native {

namespace {

// Compiled without LLVM's optimisations, whose cost grows faster than the
// function.
void unoptimised(llvm::Function* f) {
  // OptimizeNone on its own requires NoInline, so both are added together.
  f->addFnAttr(llvm::Attribute::OptimizeNone);
  f->addFnAttr(llvm::Attribute::NoInline);
}

} // namespace

// Only candidates that native::declined accepts are compiled, all in one LLVM module, while the
// rest are reported with their reason. If none is accepted, no module is built.
extern "C" [[gnu::visibility("default")]] void
orvel_wasm_native_compile(const Module& module, InstanceData& inst,
                          std::span<const uint32_t> candidates, const Helpers& helpers,
                          Declined& declined) {
  std::vector<uint32_t> chosen;
  for (uint32_t i : candidates)
    if (const char* why = native::declined(inst, module.functions[i]))
      declined.emplace_back(i, why);
    else
      chosen.push_back(i);
  if (chosen.empty()) return;

  NewModule m = new_module();
  // unit.funcs is indexed by module function index and stays null for functions outside the batch.
  Unit unit{*m.ir, module, inst, helpers, std::vector<llvm::Function*>(module.functions.size())};
  bool large = false; // in the batch
  // Every batch function is declared before any is lowered, so each body can be lowered with all
  // its batch peers already present.
  for (uint32_t i : chosen) {
    unit.funcs[i] = llvm::Function::Create(signature(*m.ir, module.functions[i].type),
                                           llvm::Function::ExternalLinkage,
                                           m.prefix + "f" + std::to_string(i), *m.ir);
    // One large function is enough to set `large` for the whole batch, and load receives it.
    if (size(module.functions[i]) > kMaxOptimised) {
      large = true;
      unoptimised(unit.funcs[i]);
    }
  }
  // Names go in pairs per chosen function. With chosen {3, 7} they are e3, f3, e7, f7, so
  // addresses[2] is function 7's entry code.
  std::vector<std::string> names; // entry code and function, by chosen function
  for (uint32_t i : chosen) {
    lower(unit, i);
    llvm::Function* entry = entry_code(unit, i, m.prefix + "e" + std::to_string(i));
    if (size(module.functions[i]) > kMaxOptimised) unoptimised(entry);
    names.push_back(entry->getName().str());
    names.push_back(unit.funcs[i]->getName().str());
  }
  std::vector<uint64_t> addresses = load(std::move(m), names, unit.symbols, large);
  for (size_t k = 0; k < chosen.size(); ++k) {
    FuncInst* f = inst.defined[chosen[k]];
    f->native = reinterpret_cast<EntryCode>(addresses[2 * k]);
    f->body = reinterpret_cast<void*>(addresses[2 * k + 1]);
  }
}

// Lowers function `index` from loop `loop` into its own module and returns the entry code of that
// module's one named symbol.
extern "C" [[gnu::visibility("default")]] EntryCode
orvel_wasm_native_compile_loop(const Module& module, InstanceData& inst, uint32_t index,
                               uint32_t loop, const Helpers& helpers) {
  NewModule m = new_module();
  Unit unit{*m.ir, module, inst, helpers, std::vector<llvm::Function*>(module.functions.size())};
  std::string name = m.prefix + "l" + std::to_string(index) + "_" + std::to_string(loop);
  lower_from_loop(unit, index, loop, name);
  bool large = size(module.functions[index]) > kMaxOptimised;
  if (large) {
    // Every function defined in the module is left unoptimised here, including any that the
    // lowering adds besides `name`.
    for (llvm::Function& f : *m.ir)
      if (!f.isDeclaration()) unoptimised(&f);
  }
  return reinterpret_cast<EntryCode>(load(std::move(m), {name}, unit.symbols, large)[0]);
}

} // namespace orvel::wasm::native
