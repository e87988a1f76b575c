// The garbage-collected heap: object layouts, allocation through the Boehm
// collector, and the allocator that makes host containers visible to it.
//
// Struct and array objects start with their canonical type; fields and
// elements are 8-byte slots (a packed field holds the whole i32 written;
// reads keep its low 8 or 16 bits). Objects that can hold references are
// scanned, the others are allocated atomic; extern objects (texts) have only
// their first word scanned. Small objects come from free
// lists that each store keeps (see LocalHeap). With ORVEL_GC_STRESS=1 the
// collector runs before every allocation.
//
// The collector scans thread stacks conservatively: under AddressSanitizer,
// detect_stack_use_after_return must stay off (its default), since locals on
// ASan's fake stacks are not scanned.
#pragma once

#include "wasm/types.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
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

// The host data of an extern reference: an immutable text. Its bytes sit
// inline in an owner object, which can keep room to spare: appending to the
// longest text of an owner with room writes into that room and makes a new
// header on the same bytes, so a text built by repeated appends is copied a
// logarithmic number of times. Only `owner` is traced (see gc::Kind::Text).
struct ExternObject {
  ExternObject* owner; // whose inline bytes hold the text: this object or a longer text's
  uint32_t size;
  uint32_t capacity; // of an owner's inline bytes
  uint32_t used;     // of an owner's inline bytes: the size of its longest text
  char* bytes() { return reinterpret_cast<char*>(this + 1); }
  std::string_view text() const { return {owner->bytes(), size}; }
};

// The longest array the heap allocates (8-byte elements: 2 GiB).
inline constexpr uint32_t kMaxArrayLength = 1u << 28;

namespace gc {

// Starts the collector (once) and registers the calling thread with it, so
// that its stack is scanned. Every store calls it on creation.
void attach_thread();

// Whether ORVEL_GC_STRESS=1 asks for a collection before every allocation.
extern const bool kStress;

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
  size_t bytes = size_t(length) * sizeof(Slot);
  auto* a = static_cast<ArrayObject*>(heap.allocate(sizeof(ArrayObject) + bytes, kind_of(layout)));
  if (!a) return nullptr;
  a->type = layout.type;
  a->length = length;
  if (!initialized && !layout.scanned) std::memset(a->elements(), 0, bytes);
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
