// The objects a store owns: function, memory and module instances. Internal
// to the engine; the host sees them through Func, Memory and Instance.
#pragma once

#include "wasm/func.h"
#include "wasm/internal/code.h"
#include "wasm/module.h"
#include "wasm/types.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvel::wasm {

inline constexpr uint32_t kPageSize = 65536;
// Memories grow to at most this many pages (2 GiB), fewer when the module
// says so.
inline constexpr uint32_t kMaxPages = 32768;

// A linear memory's bytes: anonymous pages mapped on demand, so a fresh or
// grown memory costs no zeroing until it is touched.
class MemoryBytes {
public:
  MemoryBytes() = default;
  MemoryBytes(const MemoryBytes&) = delete;
  MemoryBytes& operator=(const MemoryBytes&) = delete;
  ~MemoryBytes();

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  // Grows to `size` zeroed bytes; false when the system refuses the pages.
  bool grow_to(size_t size);

private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

struct MemoryInst {
  MemoryBytes bytes; // a whole number of pages
  uint32_t max_pages = kMaxPages;

  uint32_t pages() const { return uint32_t(bytes.size() / kPageSize); }
  // The old size in pages, or -1 when the memory cannot grow that far.
  int32_t grow(uint32_t delta);
};

// A host function defined in a linker, shared by the stores that use it.
struct HostFunc {
  const DefType* type = nullptr;
  HostCallback callback;
  const void* data = nullptr; // the host's own, unused by the engine
};

namespace native {
struct Entry;
}

struct FuncInst {
  const DefType* type = nullptr;
  InstanceData* instance = nullptr;   // defined functions
  const CompiledFunc* code = nullptr; // defined functions
  // Defined functions compiled to native code (native/abi.h), else null:
  // the entry code, and the function that native callers call.
  int32_t (*native)(native::Entry*, Slot*) = nullptr;
  void* body = nullptr;
  // Of defined functions: the interpreted work left before native
  // compilation (native/compile.h).
  int32_t budget = 0;
  std::shared_ptr<const HostFunc> host; // host functions
};

struct InstanceData {
  CompiledModule code;
  // The functions that code.referenced names, in its order: what the
  // translated code refers to. Other imports are not kept.
  std::vector<FuncInst*> funcs;
  uint32_t num_imports = 0;
  std::vector<FuncInst*> defined; // the defined functions, in order
  MemoryInst* memory = nullptr;
  std::vector<std::pair<std::string, Extern>> exports;
  // The module's defined functions, kept for compiling them to native code
  // later (native/compile.h); null when none will be.
  std::unique_ptr<Module> source;
  // The native entry code of defined functions at loop headers, by function
  // and word offset (native/compile.h).
  std::map<std::pair<const CompiledFunc*, uint32_t>, int32_t (*)(native::Entry*, Slot*)>
      loop_entries;

  std::optional<Extern> get_export(std::string_view name) const;
  // Function `index`: a defined function, or an import that the code or
  // an export refers to.
  FuncInst* func(uint32_t index) const {
    return index >= num_imports ? defined[index - num_imports] : funcs[code.position(index)];
  }
};

} // namespace orvel::wasm
