#include "wasm/store.h"

#include <pthread.h>

#include <cstdint>

namespace orvel::wasm {

Store::Store(Engine& engine)
    : engine_(engine), stack_(kStackSlots), top_(stack_.get()), frames_(kMaxCallDepth),
      frame_top_(frames_.get()) {
  gc::attach_thread();
  roots_.begin = stack_.get();
  roots_.end = &top_;
  gc::add_root_range(&roots_);
}

Store::~Store() {
  gc::remove_root_range(&roots_);
}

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

FuncInst* Store::host_func(const std::shared_ptr<const HostFunc>& def) {
  auto [it, fresh] = host_funcs_.try_emplace(def.get(), nullptr);
  if (fresh) {
    it->second = new_func();
    it->second->type = def->type;
    it->second->host = def;
  }
  return it->second;
}

FuncInst* Store::new_func() {
  return &funcs_.emplace_back();
}

MemoryInst* Store::new_memory(uint32_t min_pages, uint32_t max_pages) {
  MemoryInst& m = memories_.emplace_back();
  m.bytes.resize(size_t(min_pages) * kPageSize);
  m.max_pages = max_pages;
  return &m;
}

InstanceData* Store::new_instance() {
  return &instances_.emplace_back();
}

int32_t MemoryInst::grow(uint32_t delta) {
  uint32_t old = pages();
  if (delta > max_pages - old) return -1;
  bytes.resize(size_t(old + delta) * kPageSize);
  return int32_t(old);
}

std::optional<Extern> InstanceData::get_export(std::string_view name) const {
  for (const auto& [n, item] : exports)
    if (n == name) return item;
  return std::nullopt;
}

} // namespace orvel::wasm
