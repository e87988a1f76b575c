// The garbage-collected heap: allocation of the objects of repr.h through
// the Boehm collector. Objects that can hold references are scanned, the
// others are allocated atomic; extern objects (texts) have only their first
// word scanned. Small objects come from free lists that each store keeps
// (see LocalHeap).
#pragma once

#include "wasm/gc.h"
#include "wasm/repr.h"
#include "wasm/types.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace orvel::wasm {

namespace gc {

// Starts the collector (once), bounds its heap (once, from ORVEL_HEAP_LIMIT)
// and registers the calling thread with it, so that its stack is scanned.
// Every store calls it on creation.
void attach_thread();

// What the collector scans of an object: nothing, every word, or the first
// word alone (extern objects, whose owner it is).
enum class Kind : uint8_t { Atomic, Scanned, Text };
inline constexpr size_t kKinds = 3;

// Allocation for one store (one thread at a time): objects of fewer than
// kSmallGranules granules are popped from free lists of their size and kind,
// which the collector refills a block at a time without taking its lock per
// object; while on a list they are kept alive at every collection. Larger
// objects come from the collector.
class LocalHeap {
public:
  static constexpr size_t kGranule = 16;
  // The collector's small objects: up to half of one of its 4 KiB blocks.
  static constexpr size_t kSmallGranules = 128;

  LocalHeap();
  ~LocalHeap();
  LocalHeap(const LocalHeap&) = delete;
  LocalHeap& operator=(const LocalHeap&) = delete;

  // At least `bytes` of fresh memory, zeroed when of kind Scanned,
  // uninitialized otherwise. Null when memory is exhausted.
  void* allocate(size_t bytes, Kind kind) {
    // One byte more, as the collector's own allocation adds: a pointer just
    // past the end then stays inside the object, whose last word the
    // collector does not scan otherwise.
    size_t granules = (bytes + kGranule) / kGranule;
    if (granules < kSmallGranules && !kStress) {
      void*& head = free_[size_t(kind)][granules];
      if (void* p = head) {
        head = *static_cast<void**>(p);
        __builtin_prefetch(head, 1);
        *static_cast<void**>(p) = nullptr;
        return p;
      }
    }
    return allocate_slow(bytes, granules, kind);
  }

  // Keeps the objects waiting on every store's lists alive (called by the
  // collector while it marks).
  static void mark_all();

private:
  void* allocate_slow(size_t bytes, size_t granules, Kind kind);

  // By kind and size in granules; linked through their first word.
  void* free_[kKinds][kSmallGranules] = {};
  LocalHeap* next_ = nullptr; // in the list of every store's heap
};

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

ObjectLayout layout_of(const DefType* type);
inline gc::Kind kind_of(const ObjectLayout& layout) {
  return layout.scanned ? gc::Kind::Scanned : gc::Kind::Atomic;
}

// A new struct, zeroed unless `initialized`, when the caller writes every
// field; null when memory is exhausted.
inline StructObject* new_struct(gc::LocalHeap& heap, const ObjectLayout& layout,
                                bool initialized = false) {
  size_t bytes = layout.count * sizeof(Slot);
  auto* s =
      static_cast<StructObject*>(heap.allocate(sizeof(StructObject) + bytes, kind_of(layout)));
  if (!s) return nullptr;
  s->type = layout.type;
  if (!initialized && !layout.scanned) std::memset(s->fields(), 0, bytes);
  return s;
}

// A new array of `length` elements (at most kMaxArrayLength), zeroed unless
// `initialized`, when the caller writes every element; null when memory is
// exhausted.
inline ArrayObject* new_array(gc::LocalHeap& heap, const ObjectLayout& layout, uint32_t length,
                              bool initialized = false) {
  if (length > kMaxArrayLength) return nullptr;
  size_t bytes = size_t(length) * layout.element_size;
  auto* a = static_cast<ArrayObject*>(heap.allocate(sizeof(ArrayObject) + bytes, kind_of(layout)));
  if (!a) return nullptr;
  a->type = layout.type;
  a->length = length;
  if (!initialized && !layout.scanned) std::memset(a->data(), 0, bytes);
  return a;
}

// The longest text of an extern object.
inline constexpr size_t kMaxTextSize = UINT32_MAX;

// A new extern object holding `head` followed by `tail`, each copied once;
// null when memory is exhausted. The sizes add up to at most kMaxTextSize.
ExternObject* new_extern(gc::LocalHeap& heap, std::string_view head, std::string_view tail = {});
// An extern object holding the text of `head` followed by that of `tail`:
// one of them when the other is empty, a header on `head`'s bytes when its
// owner has room for `tail`, a new owner with as much room again otherwise;
// null when memory is exhausted. The sizes add up to at most kMaxTextSize.
ExternObject* concat_extern(gc::LocalHeap& heap, ExternObject* head, ExternObject* tail);

} // namespace orvel::wasm
