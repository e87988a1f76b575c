/*
 * Creates the store's shared state and hands out its functions, memories and instances. Building a
 * StoreState attaches the thread to the collector and registers the value stack as a root range,
 * and destroying it removes that range. Host functions are interned by definition, so each
 * HostFunc gets one FuncInst. Linear memory bytes come from anonymous mmap and grow with mremap.
 * HostCallLevel's native stack bound is looked up here on first use.
 */
#include "wasm/store.h"

#include "wasm/internal/native/compile.h"
#include "wasm/internal/store_state.h"

#include <pthread.h>
#include <sys/mman.h>

#include <cstdint>

namespace orvel::wasm {

// Reads the engine setting at once, so that a run that never instantiates a
// module also reports a bad one.
Store::Store(Engine& engine) : engine_(engine), state_(std::make_unique<StoreState>()) {
  native::setting();
}

Store::~Store() = default;

// frames is sized for the deepest allowed nesting. The root range's end is the address of the
// stack_top field, not a fixed pointer into the stack.
StoreState::StoreState() : stack(kStackSlots), stack_top(stack.get()), frames(kMaxCallDepth) {
  gc::attach_thread();
  roots.begin = stack.get();
  roots.end = &stack_top;
  gc::add_root_range(&roots);
}

StoreState::~StoreState() {
  // The range points into stack, so it is removed here, before the members are destroyed.
  gc::remove_root_range(&roots);
}

// If pthread_getattr_np fails, addr stays null and stack_low_ stays 0, so stack_low() looks it up
// again on its next call.
uintptr_t HostCallLevel::find_stack_low() {
  pthread_attr_t attr;
  void* addr = nullptr;
  size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
  }
  stack_low_ = reinterpret_cast<uintptr_t>(addr);
  return stack_low_;
}

FuncInst* StoreState::host_func(const std::shared_ptr<const HostFunc>& def) {
  // The key is the definition's address, so asking again for the same HostFunc returns the
  // FuncInst made the first time.
  auto [it, fresh] = host_funcs.try_emplace(def.get(), nullptr);
  if (fresh) {
    it->second = new_func();
    it->second->type = def->type;
    it->second->host = def;
  }
  return it->second;
}

FuncInst* StoreState::new_func() {
  return &funcs.emplace_back();
}

MemoryInst* StoreState::new_memory(uint32_t min_pages, uint32_t max_pages) {
  MemoryInst& m = memories.emplace_back();
  m.max_pages = max_pages;
  // min_pages is widened before the multiply, so the byte count cannot wrap in 32 bits. On failure
  // the half-built entry is removed and the caller gets null.
  if (!m.bytes.grow_to(size_t(min_pages) * kPageSize)) {
    memories.pop_back();
    return nullptr;
  }
  return &m;
}

InstanceData* StoreState::new_instance() {
  return &instances.emplace_back();
}

MemoryBytes::~MemoryBytes() {
  if (data_) munmap(data_, size_);
}

bool MemoryBytes::grow_to(size_t size) {
  // Never shrinks. Asking for the current size or less succeeds without touching the mapping.
  if (size <= size_) return true;
  // The first growth maps fresh anonymous memory. Later growth may move the mapping, so any raw
  // pointer into the old data_ is stale afterwards.
  void* p = data_ ? mremap(data_, size_, size, MREMAP_MAYMOVE)
                  : mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return false;
  data_ = static_cast<uint8_t*>(p);
  size_ = size;
  return true;
}

int32_t MemoryInst::grow(uint32_t delta) {
  uint32_t old = pages();
  // Written as a subtraction so that a huge delta cannot wrap old + delta. This relies on pages()
  // staying at or below max_pages. Example: max 10, old 8, delta 3 gives 3 > 2, so -1.
  if (delta > max_pages - old) return -1;
  if (!bytes.grow_to(size_t(old + delta) * kPageSize)) return -1;
  return int32_t(old);
}

std::optional<Extern> InstanceData::get_export(std::string_view name) const {
  // A linear scan; with duplicate names the first entry wins.
  for (const auto& [n, item] : exports)
    if (n == name) return item;
  return std::nullopt;
}

} // namespace orvel::wasm
