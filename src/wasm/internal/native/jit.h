// The process's LLVM JIT: optimises modules of native code and loads them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace llvm {
class LLVMContext;
class Module;
} // namespace llvm

namespace orvel::wasm::native {

// An empty module for the host machine, its symbols starting with a prefix
// no other module has.
struct NewModule {
  std::unique_ptr<llvm::LLVMContext> context;
  std::unique_ptr<llvm::Module> ir;
  std::string prefix;
};
NewModule new_module();

// Optimises `m` (but its functions marked optnone) and loads it, its
// external functions found in `symbols` (by name, their addresses); the
// addresses of the functions named `names`. `unoptimised`: machine code is
// generated without optimisation.
std::vector<uint64_t> load(NewModule m, const std::vector<std::string>& names,
                           const std::map<std::string, uint64_t>& symbols, bool unoptimised);

} // namespace orvel::wasm::native
