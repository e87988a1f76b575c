/*
 * Holds one process-wide LLVM ORC JIT behind a mutex. `new_module` hands out empty modules, each
 * with its own context and a unique name prefix, set up for the host's data layout and triple.
 * `load` defines the outside symbols, verifies and optimises the module, adds it to one of two
 * LLJIT instances and looks up the requested functions. The two instances come from the same
 * target machine builder, except that the second generates code without optimisation. Every LLVM
 * error is passed to `fail` with the prefix "native: ".
 */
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
#include <llvm/Passes/StandardInstrumentations.h>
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
  // Built on first use, with thread-safe static initialisation; LLVM's native target is
  // initialised then.
  static Jit& get() {
    static Jit jit;
    return jit;
  }

  // The counter is advanced under the lock, so prefixes are unique: the third call yields "m2_".
  // The module's own LLVMContext is handed over to a ThreadSafeModule in `load`.
  NewModule new_module() {
    std::lock_guard lock(mutex_);
    NewModule m{std::make_unique<llvm::LLVMContext>(), nullptr,
                "m" + std::to_string(next_++) + "_"};
    m.ir = std::make_unique<llvm::Module>(m.prefix, *m.context);
    m.ir->setDataLayout(jit_->getDataLayout());
    m.ir->setTargetTriple(jit_->getTargetTriple().str());
    return m;
  }

  // The whole load runs under the lock. Symbols are defined before the module is added, so its
  // external calls resolve. The IR passes run at O2 in both cases; `unoptimised` only changes
  // which JIT, and so which code generation level, is used. The lookup triggers materialisation,
  // and the addresses come back in the order of `names`.
  std::vector<uint64_t> load(NewModule m, const std::vector<std::string>& names,
                             const std::map<std::string, uint64_t>& symbols, bool unoptimised) {
    std::lock_guard lock(mutex_);
    llvm::orc::LLJIT& jit = unoptimised ? *unoptimised_ : *jit_;
    define(jit, symbols);
    if (llvm::verifyModule(*m.ir, &llvm::errs())) fail("native: invalid IR");
    optimize(*m.ir);
    llvm::orc::ThreadSafeModule module(std::move(m.ir), std::move(m.context));
    if (auto e = jit.addIRModule(std::move(module))) {
      std::string text = "native: " + llvm::toString(std::move(e));
      fail(text.c_str());
    }
    std::vector<uint64_t> addresses;
    for (const std::string& name : names)
      addresses.push_back(checked(jit.lookup(name)).getValue());
    return addresses;
  }

private:
  // The native target must be initialised before detectHost. `make_jit` takes the builder by
  // value, so setting its level to None afterwards affects only `unoptimised_`.
  Jit() {
    llvm::InitializeNativeTarget();
    llvm::InitializeNativeTargetAsmPrinter();
    auto builder = checked(llvm::orc::JITTargetMachineBuilder::detectHost());
    // Loops start at 64 bytes: at LLVM's 16 a small hot loop may straddle two
    // fetch blocks by where it happens to land, which made an f32 array loop
    // take twice as long.
    builder.getOptions().LoopAlignment = 64;
    machine_ = checked(builder.createTargetMachine());
    jit_ = make_jit(builder);
    builder.setCodeGenOptLevel(llvm::CodeGenOptLevel::None);
    unoptimised_ = make_jit(builder);
  }

  // The generator resolves names not defined in the JIT against the running process. It uses the
  // data layout's global prefix, so the names match the platform's symbol naming.
  static std::unique_ptr<llvm::orc::LLJIT> make_jit(llvm::orc::JITTargetMachineBuilder builder) {
    auto jit =
        checked(llvm::orc::LLJITBuilder().setJITTargetMachineBuilder(std::move(builder)).create());
    // Libm and the like, for the calls that LLVM makes of intrinsics.
    jit->getMainJITDylib().addGenerator(
        checked(llvm::orc::DynamicLibrarySearchGenerator::GetForCurrentProcess(
            jit->getDataLayout().getGlobalPrefix())));
    return jit;
  }

  // Defines in `jit` the symbols not defined there yet; a name keeps its
  // address.
  void define(llvm::orc::LLJIT& jit, const std::map<std::string, uint64_t>& symbols) {
    // Tracked per JIT, because each JIT has its own main dylib and defining a name twice there is
    // an error. A name's first address stays: for calls with {a, b} and then {b, c}, the second
    // call defines only c.
    std::set<std::string>& defined = defined_[&jit];
    llvm::orc::SymbolMap fresh;
    for (const auto& [name, address] : symbols)
      if (defined.insert(name).second)
        fresh[jit.mangleAndIntern(name)] = {llvm::orc::ExecutorAddr(address),
                                            llvm::JITSymbolFlags::Exported};
    if (fresh.empty()) return;
    if (auto e = jit.getMainJITDylib().define(llvm::orc::absoluteSymbols(std::move(fresh)))) {
      std::string text = "native: " + llvm::toString(std::move(e));
      fail(text.c_str());
    }
  }

  // Fresh analysis managers are made for each module; they are registered and cross-registered
  // before the pipeline runs. `machine_` gives the passes target information.
  void optimize(llvm::Module& m) {
    llvm::LoopAnalysisManager loops;
    llvm::FunctionAnalysisManager functions;
    llvm::CGSCCAnalysisManager cgscc;
    llvm::ModuleAnalysisManager modules;
    // The standard instrumentation is what makes the passes skip functions
    // marked optnone.
    llvm::PassInstrumentationCallbacks callbacks;
    llvm::StandardInstrumentations instrumentation(m.getContext(), false);
    instrumentation.registerCallbacks(callbacks, &modules);
    llvm::PassBuilder passes(machine_.get(), llvm::PipelineTuningOptions(), std::nullopt,
                             &callbacks);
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
  // Code generation without optimisation, for batches with a function too
  // large for it (compile.h's kMaxOptimised).
  std::unique_ptr<llvm::orc::LLJIT> unoptimised_;
  // Keyed by JIT, so `jit_` and `unoptimised_` each record their own definitions.
  std::map<llvm::orc::LLJIT*, std::set<std::string>> defined_; // what define() defined

  // Read and advanced only under `mutex_`.
  uint64_t next_ = 0;
};

} // namespace

NewModule new_module() {
  return Jit::get().new_module();
}

std::vector<uint64_t> load(NewModule m, const std::vector<std::string>& names,
                           const std::map<std::string, uint64_t>& symbols, bool unoptimised) {
  return Jit::get().load(std::move(m), names, symbols, unoptimised);
}

} // namespace orvel::wasm::native
