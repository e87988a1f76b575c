#include "wasm/internal/native/compile.h"

#include "wasm/internal/native/abi.h"

#include <dlfcn.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace orvel::wasm::native {
namespace {

CompileEntry load_compiler() {
  void* module = dlopen(ORVEL_NATIVE_MODULE, RTLD_NOW | RTLD_LOCAL);
  void* entry = module ? dlsym(module, "orvel_wasm_native_compile") : nullptr;
  if (!entry) {
    std::string text = std::string("native: cannot load the compiler: ") + dlerror();
    fail(text.c_str());
  }
  return reinterpret_cast<CompileEntry>(entry);
}

} // namespace

Setting setting() {
  static const Setting value = [] {
    const char* text = std::getenv("ORVEL_ENGINE");
    return text && std::string_view(text) == "native" ? Setting::Native : Setting::Interp;
  }();
  return value;
}

void compile(const Module& module, InstanceData& inst) {
  if (setting() != Setting::Native) return;
  static const CompileEntry compiler = load_compiler();
  static const Helpers helpers{&call_engine,       &new_default_struct, &new_array_of,
                               &new_default_array, &new_fixed_array,    &passes_test};
  compiler(module, inst, helpers);
}

} // namespace orvel::wasm::native
