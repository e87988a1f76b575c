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

extern "C" [[gnu::visibility("default")]] size_t
orvel_wasm_native_compile(const Module& module, InstanceData& inst,
                          std::span<const uint32_t> candidates, const Helpers& helpers) {
  std::vector<uint32_t> chosen;
  for (uint32_t i : candidates)
    if (translatable(module, module.functions[i])) chosen.push_back(i);
  if (chosen.empty()) return 0;

  NewModule m = new_module();
  Unit unit{*m.ir, module, inst, helpers, std::vector<llvm::Function*>(module.functions.size())};
  auto unoptimised = [](llvm::Function* f) {
    f->addFnAttr(llvm::Attribute::OptimizeNone);
    f->addFnAttr(llvm::Attribute::NoInline);
  };
  bool large = false; // in the batch
  for (uint32_t i : chosen) {
    unit.funcs[i] = llvm::Function::Create(signature(*m.ir, module.functions[i].type),
                                           llvm::Function::ExternalLinkage,
                                           m.prefix + "f" + std::to_string(i), *m.ir);
    if (size(module.functions[i]) > kMaxOptimised) {
      large = true;
      unoptimised(unit.funcs[i]);
    }
  }
  std::vector<std::string> names; // entry code and function, by chosen function
  for (uint32_t i : chosen) {
    lower(unit, i);
    llvm::Function* entry = entry_code(unit, i, m.prefix + "e" + std::to_string(i));
    if (size(module.functions[i]) > kMaxOptimised) unoptimised(entry);
    names.push_back(entry->getName().str());
    names.push_back(unit.funcs[i]->getName().str());
  }
  std::vector<uint64_t> addresses = load(std::move(m), names, unit.symbols, large);
  size_t imports = module.imports.size();
  for (size_t k = 0; k < chosen.size(); ++k) {
    FuncInst* f = inst.funcs[imports + chosen[k]];
    f->native = reinterpret_cast<EntryCode>(addresses[2 * k]);
    f->body = reinterpret_cast<void*>(addresses[2 * k + 1]);
  }
  return chosen.size();
}

} // namespace orvel::wasm::native
