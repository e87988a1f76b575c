#include "wasm/internal/native/compile.h"

#include "utils/log.h"
#include "wasm/internal/native/abi.h"
#include "wasm/internal/store_state.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <numeric>
#include <string>
#include <string_view>
#include <utility>

namespace orvel::wasm::native {
namespace {

constexpr std::string_view kTarget = "orvel::wasm::native";

CompileEntry load_compiler() {
  void* module = dlopen(ORVEL_NATIVE_MODULE, RTLD_NOW | RTLD_LOCAL);
  void* entry = module ? dlsym(module, "orvel_wasm_native_compile") : nullptr;
  if (!entry) {
    std::string text = std::string("native: cannot load the compiler: ") + dlerror();
    fail(text.c_str());
  }
  return reinterpret_cast<CompileEntry>(entry);
}

// Set once the first compilation has loaded the compiler.
std::atomic<bool> loaded = false;

// Compiles the defined functions `candidates` of `inst`, instantiated from
// `module`; logs the time it took.
void compile(const Module& module, InstanceData& inst, std::span<const uint32_t> candidates) {
  static const CompileEntry compiler = load_compiler();
  static const Helpers helpers{&call_engine,       &new_default_struct, &new_array_of,
                               &new_default_array, &new_fixed_array,    &passes_test};
  loaded = true;
  auto start = std::chrono::steady_clock::now();
  size_t compiled = compiler(module, inst, candidates, helpers);
  std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  ORVEL_LOG(kTarget, Debug, "compiled {} of {} functions in {:.2f} ms", compiled, candidates.size(),
            took.count());
}

// Compiles `funcs`, defined functions of instances that kept their source.
void compile_later(std::span<FuncInst* const> funcs) {
  std::vector<FuncInst*> order(funcs.begin(), funcs.end());
  std::sort(order.begin(), order.end(), [](FuncInst* a, FuncInst* b) {
    return std::pair(a->instance, a->code) < std::pair(b->instance, b->code);
  });
  std::vector<uint32_t> candidates;
  for (size_t k = 0; k < order.size();) {
    InstanceData& inst = *order[k]->instance;
    candidates.clear();
    for (; k < order.size() && order[k]->instance == &inst; ++k)
      candidates.push_back(uint32_t(order[k]->code - inst.code.funcs.data()));
    // The imports as the instance has them: their types are those the
    // module declares or subtypes of them, which lower alike.
    Module& module = *inst.source;
    size_t imports = inst.funcs.size() - module.functions.size();
    module.imports.resize(imports);
    for (size_t i = 0; i < imports; ++i)
      module.imports[i].type = inst.funcs[i]->type;
    compile(module, inst, candidates);
    module.imports.clear();
    module.imports.shrink_to_fit();
  }
}

} // namespace

Setting setting() {
  static const Setting value = [] {
    const char* text = std::getenv("ORVEL_ENGINE");
    std::string_view name = text ? text : "";
    if (name == "native") return Setting::Native;
    if (name == "interp") return Setting::Interp;
    return Setting::Default;
  }();
  return value;
}

void instantiated(const Module& module, InstanceData& inst) {
  Setting s = setting();
  size_t imports = module.imports.size();
  for (size_t i = 0; i < module.functions.size(); ++i)
    inst.funcs[imports + i]->budget = s == Setting::Default ? kBudget : INT32_MAX;
  if (s == Setting::Default && !module.functions.empty()) {
    inst.source = std::make_unique<Module>();
    inst.source->functions = module.functions;
  } else if (s == Setting::Native) {
    std::vector<uint32_t> all(module.functions.size());
    std::iota(all.begin(), all.end(), 0);
    compile(module, inst, all);
  }
}

void exhausted(Store& store, FuncInst* func) {
  const InstanceData& inst = *func->instance;
  if (setting() != Setting::Default || func->native ||
      size(inst.source->functions[func->code - inst.code.funcs.data()]) > kMaxDefault) {
    func->budget = INT32_MAX;
    return;
  }
  StoreState& state = store.state();
  std::vector<FuncInst*>& waiting = state.waiting;
  if (std::find(waiting.begin(), waiting.end(), func) == waiting.end()) waiting.push_back(func);
  if (!loaded && ++state.budgets_used < kFirstCompile) {
    func->budget = kBudget;
    return;
  }
  for (FuncInst* f : waiting)
    f->budget = INT32_MAX; // compiled, or never
  compile_later(waiting);
  waiting.clear();
}

} // namespace orvel::wasm::native
