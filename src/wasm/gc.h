// The collector as the host sees it: memory it scans for references held by
// host containers, and the collection controls tests and benchmarks use.
//
// Engine objects live on a garbage-collected heap that scans thread stacks
// conservatively: a reference on the native stack or in memory from
// TracedAllocator keeps its object alive. Under AddressSanitizer,
// detect_stack_use_after_return must stay off (its default), since locals on
// ASan's fake stacks are not scanned. With ORVEL_GC_STRESS=1 the collector
// runs before every allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

namespace orvel::wasm {
namespace gc {

// Whether ORVEL_GC_STRESS=1 asks for a collection before every allocation.
extern const bool kStress;

// Memory that the collector scans but never frees by itself; null when the
// heap has no room for it.
void* allocate_traced(size_t bytes);
void free_traced(void* p);

void collect();
// Bytes the collector has taken from the system for its heap.
size_t heap_size();

} // namespace gc

// A standard allocator whose memory the collector scans: host containers that
// hold references (values, objects) use it, e.g.
// std::vector<Val, TracedAllocator<Val>>.
template <class T> struct TracedAllocator {
  using value_type = T;
  TracedAllocator() = default;
  template <class U> TracedAllocator(const TracedAllocator<U>&) {}
  T* allocate(size_t n) {
    void* p = n > SIZE_MAX / sizeof(T) ? nullptr : gc::allocate_traced(n * sizeof(T));
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t) { gc::free_traced(p); }
  template <class U> bool operator==(const TracedAllocator<U>&) const { return true; }
};

} // namespace orvel::wasm
