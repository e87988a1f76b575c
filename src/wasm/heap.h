// The garbage-collected heap: object layouts, allocation through the Boehm
// collector, and the allocator that makes host containers visible to it.
//
// Struct and array objects start with their canonical type; fields and
// elements are 8-byte slots (a packed field holds the whole i32 written;
// reads keep its low 8 or 16 bits). Objects that can hold references are
// scanned, the others are allocated atomic. With ORVEL_GC_STRESS=1 the
// collector runs before every allocation.
//
// The collector scans thread stacks conservatively: under AddressSanitizer,
// detect_stack_use_after_return must stay off (its default), since locals on
// ASan's fake stacks are not scanned.
#pragma once

#include "wasm/types.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvel::wasm {

// One value of a frame, a field or an element. Untagged: validation proved
// the type.
union Slot {
  int32_t i32;
  float f32;
  void* ref;
  uint64_t bits;
};
static_assert(sizeof(Slot) == 8);

struct Object {
  const DefType* type; // a struct or array type
};

struct StructObject : Object {
  Slot* fields() { return reinterpret_cast<Slot*>(this + 1); }
};

struct ArrayObject : Object {
  uint32_t length;
  Slot* elements() { return reinterpret_cast<Slot*>(this + 1); }
};

// The host data of an extern reference: an owned text, bytes inline.
struct ExternObject {
  uint32_t size;
  char* bytes() { return reinterpret_cast<char*>(this + 1); }
  std::string_view text() { return {bytes(), size}; }
};

// The longest array the heap allocates (8-byte elements: 2 GiB).
inline constexpr uint32_t kMaxArrayLength = 1u << 28;

namespace gc {

// Starts the collector (once) and registers the calling thread with it, so
// that its stack is scanned. Every store calls it on creation.
void attach_thread();
bool stress();

// Fresh zeroed memory; `scanned` when it can hold references. Null when the
// collector is out of memory.
void* allocate(size_t bytes, bool scanned);
// Memory that the collector scans but never frees by itself.
void* allocate_traced(size_t bytes);
void free_traced(void* p);

void collect();
// Bytes the collector has taken from the system for its heap.
size_t heap_size();

// A live range of slots scanned at every collection (a store's value stack).
struct RootRange {
  Slot* begin = nullptr;
  Slot** end = nullptr; // where the range's current end is kept
  RootRange* next = nullptr;
  RootRange* prev = nullptr;
};
void add_root_range(RootRange* range);
void remove_root_range(RootRange* range);

} // namespace gc

// A standard allocator whose memory the collector scans: host containers that
// hold references (values, objects) use it, e.g.
// std::vector<Val, TracedAllocator<Val>>.
template <class T> struct TracedAllocator {
  using value_type = T;
  TracedAllocator() = default;
  template <class U> TracedAllocator(const TracedAllocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(gc::allocate_traced(n * sizeof(T))); }
  void deallocate(T* p, size_t) { gc::free_traced(p); }
  template <class U> bool operator==(const TracedAllocator<U>&) const { return true; }
};

// The slot layout of a struct or array type, computed once per type.
struct ObjectLayout {
  const DefType* type = nullptr;
  uint32_t count = 0; // fields of a struct; unused for arrays
  bool scanned = false;
};
ObjectLayout layout_of(const DefType* type);

// New objects with zeroed slots; null when memory is exhausted.
StructObject* new_struct(const ObjectLayout& layout);
ArrayObject* new_array(const ObjectLayout& layout, uint32_t length);
ExternObject* new_extern(std::string_view text);

} // namespace orvel::wasm
