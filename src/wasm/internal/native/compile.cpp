/*
 * Decides when defined functions get native code and drives the separately loaded compiler.
 * `instantiated` sets each function's budget and, depending on the setting, either compiles every
 * function at once or copies the module's functions into `inst.source` for later use. When
 * `charge` runs a budget out, `exhausted` adds the function to the store's `waiting` list and
 * compiles the whole list, grouped by instance, once enough budgets have run out or the compiler
 * has already been tried. `loop_entry` compiles, once per loop header, entry code that resumes an
 * interpreted frame inside that loop.
 */
#include "wasm/internal/native/compile.h"

#include "utils/log.h"
#include "wasm/internal/native/abi.h"
#include "wasm/internal/store_state.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <string>
#include <string_view>
#include <utility>

namespace orvel::wasm::native {
namespace {

constexpr std::string_view kTarget = "orvel::wasm::native";

// The loaded compiler's entries: from the module beside the executable, or
// else where the build tree has it; null, after one warning, when neither
// loads.
struct Compiler {
  CompileEntry compile = nullptr;
  LoopCompileEntry compile_loop = nullptr;
};

// Tries both paths in order, each relative to the running executable's directory as /proc/self/exe
// names it. The first module that opens and exports both entries is used; each failure adds its
// reason to `problems`, joined by "; ".
Compiler load_compiler() {
  std::error_code error;
  std::filesystem::path dir = std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
  std::string problems;
  for (const std::filesystem::path& path :
       {dir / ORVEL_NATIVE_MODULE, dir / ORVEL_NATIVE_MODULE_DIR / ORVEL_NATIVE_MODULE}) {
    // RTLD_NOW resolves all of the module's symbols here, so a missing dependency fails at this
    // call and not at a later call. RTLD_LOCAL keeps its symbols from resolving other libraries'
    // lookups.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    void* compile = module ? dlsym(module, "orvel_wasm_native_compile") : nullptr;
    void* compile_loop = module ? dlsym(module, "orvel_wasm_native_compile_loop") : nullptr;
    if (compile && compile_loop)
      return {reinterpret_cast<CompileEntry>(compile),
              reinterpret_cast<LoopCompileEntry>(compile_loop)};
    problems += problems.empty() ? "" : "; ";
    // dlerror is read only when dlopen failed; a module that opened but lacks an entry gets a
    // fixed message.
    problems += module ? "a compiler entry is missing" : dlerror();
  }
  log::warn_by_default(
      kTarget,
      "cannot load the native compiler, so code runs in the engine's interpreter: " + problems);
  return {};
}

// The static is initialised on the first call, with thread-safe initialisation. Every later call
// returns the same entries, null ones included, so a failed load is never retried and warns only
// once.
const Compiler& compiler() {
  static const Compiler entries = load_compiler();
  return entries;
}

// Positional aggregate initialisation: the order must match the field order of Helpers.
const Helpers helpers{&call_engine,       &new_default_struct, &new_array_of,
                      &new_default_array, &new_fixed_array,    &passes_test,
                      &memory_at,         &memory_size,        &memory_grow};

// Set once the first compilation has tried to load the compiler.
std::atomic<bool> loaded = false;

// ORVEL_NATIVE_STRICT=1 (for tests): a function that the native tier
// declines is an internal error.
bool strict() {
  // Read once; only the exact text "1" turns strict mode on.
  static const bool value = [] {
    const char* text = std::getenv("ORVEL_NATIVE_STRICT");
    return text && std::string_view(text) == "1";
  }();
  return value;
}

// Compiles the defined functions `candidates` of `inst`, instantiated from
// `module`; logs the time it took and each function declined.
void compile(const Module& module, InstanceData& inst, std::span<const uint32_t> candidates) {
  const CompileEntry compile_entry = compiler().compile;
  // Set even when the load failed, so `exhausted` stops deferring after the first attempt. With no
  // compiler, nothing gets native code, and every waiting function then gets an INT32_MAX budget.
  loaded = true;
  if (!compile_entry) return;
  auto start = std::chrono::steady_clock::now();
  Declined declined;
  compile_entry(module, inst, candidates, helpers, declined);
  std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  // The count of compiled functions is taken as the candidates minus those reported in `declined`.
  ORVEL_LOG(kTarget, Debug, "compiled {} of {} functions in {:.2f} ms",
            candidates.size() - declined.size(), candidates.size(), took.count());
  for (auto [index, why] : declined) {
    ORVEL_LOG(kTarget, Info, "function {} stays interpreted: {}", index, why);
    if (strict()) fail(fmt::format("native: function {} declined: {}", index, why).c_str());
  }
}

// Compiles `funcs`, defined functions of instances that kept their source.
void compile_later(std::span<FuncInst* const> funcs) {
  // Sorting by (instance, code) makes each instance's functions contiguous, so each instance gets
  // one compiler call. For example, A's indices 4 and 1 and B's index 0 become the calls A:[1,4]
  // and B:[0]. The index is the code pointer's offset into `inst.code.funcs`.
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
    // Only default-policy functions reach this point, and for those `instantiated` kept
    // `inst.source`.
    compile(*inst.source, inst, candidates);
  }
}

} // namespace

// Read and cached on first use, so later changes to the variable have no effect, and an unknown
// value warns only once.
Setting setting() {
  static const Setting value = [] {
    const char* text = std::getenv("ORVEL_ENGINE");
    std::string_view name = text ? text : "";
    if (name == "native") return Setting::Native;
    if (name == "interp") return Setting::Interp;
    if (!name.empty() && name != "default")
      std::fprintf(stderr,
                   "Warning: ORVEL_ENGINE=%s is not default, interp or native; the default "
                   "is used\n",
                   text);
    return Setting::Default;
  }();
  return value;
}

// Under the default policy each function gets kBudget; under the other settings it gets INT32_MAX,
// so `charge` practically never reaches `exhausted`. Only the function list is copied into the new
// Module, because compile_later and loop_entry compile from it.
void instantiated(const Module& module, InstanceData& inst) {
  Setting s = setting();
  for (FuncInst* f : inst.defined)
    f->budget = s == Setting::Default ? kBudget : INT32_MAX;
  if (s == Setting::Default && !module.functions.empty()) {
    inst.source = std::make_unique<Module>();
    inst.source->functions = module.functions;
  } else if (s == Setting::Native) {
    std::vector<uint32_t> all(module.functions.size());
    std::iota(all.begin(), all.end(), 0);
    compile(module, inst, all);
  }
}

// Functions outside the default policy, or larger than kMaxDefault, get INT32_MAX and are never
// compiled. A function that already has native code only gets a fresh kRecheck budget.
void exhausted(Store& store, FuncInst* func, bool in_loop) {
  const InstanceData& inst = *func->instance;
  if (setting() != Setting::Default ||
      size(inst.source->functions[func->code - inst.code.funcs.data()]) > kMaxDefault) {
    func->budget = INT32_MAX;
    return;
  }
  if (func->native) {
    func->budget = kRecheck;
    return;
  }
  StoreState& state = store.state();
  std::vector<FuncInst*>& waiting = state.waiting;
  // Each function is queued at most once.
  if (std::find(waiting.begin(), waiting.end(), func) == waiting.end()) waiting.push_back(func);
  // Before the first load, each exhaustion adds 1, or kLoopWeight when it happens in a loop. For
  // example, 31 call exhaustions leave the total at 31 < 32, and each function simply restarts
  // with kBudget. The fourth loop exhaustion (8·4 = 32) triggers compilation. Once `loaded` is
  // set, every exhaustion compiles at once.
  if (!loaded && (state.budgets_used += in_loop ? kLoopWeight : 1) < kFirstCompile) {
    func->budget = kBudget;
    return;
  }
  compile_later(waiting);
  for (FuncInst* f : waiting)
    f->budget = f->native ? kRecheck : INT32_MAX; // declined: never again
  waiting.clear();
}

// Finds the loop head whose word offset `at` matches. `try_emplace` inserts null before compiling,
// so every result is cached per (code, offset), null included, and a failed compile is not
// retried. The compiler receives the loop's instruction index `loop->instr`, not `at`.
EntryCode loop_entry(FuncInst* func, uint32_t at) {
  InstanceData& inst = *func->instance;
  const std::vector<LoopHead>& loops = func->code->loops;
  auto loop =
      std::find_if(loops.begin(), loops.end(), [&](const LoopHead& l) { return l.at == at; });
  if (loop == loops.end() || !inst.source || !compiler().compile_loop) return nullptr;
  auto [it, fresh] = inst.loop_entries.try_emplace({func->code, at}, nullptr);
  if (!fresh) return it->second;
  auto index = uint32_t(func->code - inst.code.funcs.data());
  auto start = std::chrono::steady_clock::now();
  it->second = compiler().compile_loop(*inst.source, inst, index, loop->instr, helpers);
  std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  ORVEL_LOG(kTarget, Debug, "compiled function {} from its loop at {} in {:.2f} ms", index,
            loop->instr, took.count());
  return it->second;
}

} // namespace orvel::wasm::native
