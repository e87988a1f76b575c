#include "wasm/internal/native/jit.h"

#include "wasm/error.h"

#include <llvm/ExecutionEngine/Orc/Core.h>
#include <llvm/ExecutionEngine/Orc/ExecutionUtils.h>
#include <llvm/ExecutionEngine/Orc/JITTargetMachineBuilder.h>
#include <llvm/ExecutionEngine/Orc/LLJIT.h>
#include <llvm/ExecutionEngine/Orc/ThreadSafeModule.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Passes/PassBuilder.h>
#include <llvm/Support/TargetSelect.h>
#include <llvm/Target/TargetMachine.h>

#include <mutex>
#include <set>

namespace orvel::wasm::native {
namespace {

template <class T> T checked(llvm::Expected<T> value) {
  if (!value) {
    std::string text = "native: " + llvm::toString(value.takeError());
    fail(text.c_str());
  }
  return std::move(*value);
}

class Jit {
public:
  static Jit& get() {
    static Jit jit;
    return jit;
  }

  NewModule new_module() {
    std::lock_guard lock(mutex_);
    NewModule m{std::make_unique<llvm::LLVMContext>(), nullptr, "m" + std::to_string(next_++) + "_"};
    m.ir = std::make_unique<llvm::Module>(m.prefix, *m.context);
    m.ir->setDataLayout(jit_->getDataLayout());
    m.ir->setTargetTriple(jit_->getTargetTriple().str());
    return m;
  }

  std::vector<uint64_t> load(NewModule m, const std::vector<std::string>& names,
                             const std::map<std::string, uint64_t>& symbols) {
    std::lock_guard lock(mutex_);
    define(symbols);
    if (llvm::verifyModule(*m.ir, &llvm::errs())) fail("native: invalid IR");
    optimize(*m.ir);
    llvm::orc::ThreadSafeModule module(std::move(m.ir), std::move(m.context));
    if (auto e = jit_->addIRModule(std::move(module))) {
      std::string text = "native: " + llvm::toString(std::move(e));
      fail(text.c_str());
    }
    std::vector<uint64_t> addresses;
    for (const std::string& name : names)
      addresses.push_back(checked(jit_->lookup(name)).getValue());
    return addresses;
  }

private:
  Jit() {
    llvm::InitializeNativeTarget();
    llvm::InitializeNativeTargetAsmPrinter();
    auto builder = checked(llvm::orc::JITTargetMachineBuilder::detectHost());
    // Loops start at 64 bytes: at LLVM's 16 a small hot loop may straddle two
    // fetch blocks by where it happens to land, which made an f32 array loop
    // take twice as long.
    builder.getOptions().LoopAlignment = 64;
    machine_ = checked(builder.createTargetMachine());
    jit_ = checked(llvm::orc::LLJITBuilder().setJITTargetMachineBuilder(std::move(builder)).create());
    // Libm and the like, for the calls that LLVM makes of intrinsics.
    jit_->getMainJITDylib().addGenerator(
        checked(llvm::orc::DynamicLibrarySearchGenerator::GetForCurrentProcess(
            jit_->getDataLayout().getGlobalPrefix())));
  }

  // Defines the symbols not defined yet; a name keeps its address.
  void define(const std::map<std::string, uint64_t>& symbols) {
    llvm::orc::SymbolMap fresh;
    for (const auto& [name, address] : symbols)
      if (defined_.insert(name).second)
        fresh[jit_->mangleAndIntern(name)] = {llvm::orc::ExecutorAddr(address),
                                              llvm::JITSymbolFlags::Exported};
    if (fresh.empty()) return;
    if (auto e = jit_->getMainJITDylib().define(llvm::orc::absoluteSymbols(std::move(fresh)))) {
      std::string text = "native: " + llvm::toString(std::move(e));
      fail(text.c_str());
    }
  }

  void optimize(llvm::Module& m) {
    llvm::LoopAnalysisManager loops;
    llvm::FunctionAnalysisManager functions;
    llvm::CGSCCAnalysisManager cgscc;
    llvm::ModuleAnalysisManager modules;
    llvm::PassBuilder passes(machine_.get());
    passes.registerModuleAnalyses(modules);
    passes.registerCGSCCAnalyses(cgscc);
    passes.registerFunctionAnalyses(functions);
    passes.registerLoopAnalyses(loops);
    passes.crossRegisterProxies(loops, functions, cgscc, modules);
    passes.buildPerModuleDefaultPipeline(llvm::OptimizationLevel::O2).run(m, modules);
  }

  std::mutex mutex_;
  std::unique_ptr<llvm::TargetMachine> machine_;
  std::unique_ptr<llvm::orc::LLJIT> jit_;
  std::set<std::string> defined_; // the names define() has defined
  uint64_t next_ = 0;
};

} // namespace

NewModule new_module() {
  return Jit::get().new_module();
}

std::vector<uint64_t> load(NewModule m, const std::vector<std::string>& names,
                           const std::map<std::string, uint64_t>& symbols) {
  return Jit::get().load(std::move(m), names, symbols);
}

} // namespace orvel::wasm::native
