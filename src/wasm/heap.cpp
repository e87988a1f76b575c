#include "wasm/heap.h"

#define GC_THREADS
#define GC_NO_THREAD_REDIRECTS
#include <gc/gc.h>
#include <gc/gc_mark.h>

#include <cstdlib>
#include <cstring>

namespace orvel::wasm {
namespace gc {
namespace {

constexpr size_t kInitialHeap = size_t(32) << 20;

RootRange* roots = nullptr;
GC_push_other_roots_proc previous_push = nullptr;

void push_roots() {
  for (RootRange* r = roots; r; r = r->next)
    if (*r->end > r->begin) GC_push_all(r->begin, *r->end);
  if (previous_push) previous_push();
}

bool read_stress() {
  const char* v = std::getenv("ORVEL_GC_STRESS");
  return v && std::strcmp(v, "1") == 0;
}

// The collector starts on the process's first thread, before main: threads
// created later (the driver's large-stack thread) then register themselves.
struct Start {
  Start() {
    GC_INIT();
    GC_allow_register_threads();
    GC_set_warn_proc(GC_ignore_warn_proc);
    GC_expand_hp(kInitialHeap); // fewer collections while the heap is small
    previous_push = GC_get_push_other_roots();
    GC_set_push_other_roots(push_roots);
  }
} start;

struct ThreadRegistration {
  bool registered = false;
  ~ThreadRegistration() {
    if (registered) GC_unregister_my_thread();
  }
};
thread_local ThreadRegistration registration;

} // namespace

void attach_thread() {
  if (GC_thread_is_registered()) return;
  GC_stack_base base;
  if (GC_get_stack_base(&base) != GC_SUCCESS) return;
  if (GC_register_my_thread(&base) == GC_SUCCESS) registration.registered = true;
}

bool stress() {
  static const bool on = read_stress();
  return on;
}

void* allocate(size_t bytes, bool scanned) {
  if (stress()) GC_gcollect();
  if (scanned) return GC_MALLOC(bytes); // zeroed by the collector
  void* p = GC_MALLOC_ATOMIC(bytes);
  if (p) std::memset(p, 0, bytes);
  return p;
}

void* allocate_traced(size_t bytes) {
  void* p = GC_MALLOC_UNCOLLECTABLE(bytes);
  if (!p) std::abort(); // as operator new would fail
  return p;
}

void free_traced(void* p) {
  GC_FREE(p);
}

void collect() {
  GC_gcollect();
}

size_t heap_size() {
  return GC_get_heap_size();
}

void add_root_range(RootRange* range) {
  range->prev = nullptr;
  range->next = roots;
  if (roots) roots->prev = range;
  roots = range;
}

void remove_root_range(RootRange* range) {
  if (range->prev)
    range->prev->next = range->next;
  else
    roots = range->next;
  if (range->next) range->next->prev = range->prev;
  range->next = range->prev = nullptr;
}

} // namespace gc

ObjectLayout layout_of(const DefType* type) {
  ObjectLayout layout{type, 0, false};
  for (const FieldType& f : type->fields)
    if (f.storage.type.is_ref()) layout.scanned = true;
  if (type->kind == DefKind::Struct) layout.count = uint32_t(type->fields.size());
  return layout;
}

StructObject* new_struct(const ObjectLayout& layout) {
  auto* s = static_cast<StructObject*>(
      gc::allocate(sizeof(StructObject) + layout.count * sizeof(Slot), layout.scanned));
  if (s) s->type = layout.type;
  return s;
}

ArrayObject* new_array(const ObjectLayout& layout, uint32_t length) {
  if (length > kMaxArrayLength) return nullptr;
  auto* a = static_cast<ArrayObject*>(
      gc::allocate(sizeof(ArrayObject) + size_t(length) * sizeof(Slot), layout.scanned));
  if (!a) return nullptr;
  a->type = layout.type;
  a->length = length;
  return a;
}

ExternObject* new_extern(std::string_view text) {
  auto* e = static_cast<ExternObject*>(gc::allocate(sizeof(ExternObject) + text.size(), false));
  if (!e) return nullptr;
  e->size = uint32_t(text.size());
  std::memcpy(e->bytes(), text.data(), text.size());
  return e;
}

} // namespace orvel::wasm
