#include "wasm/heap.h"

#define GC_THREADS
#define GC_NO_THREAD_REDIRECTS
#include <gc/gc.h>
#include <gc/gc_inline.h>
#include <gc/gc_mark.h>

#include <cstdlib>
#include <cstring>

namespace orvel::wasm {
namespace gc {
namespace {

constexpr size_t kInitialHeap = size_t(32) << 20;

static_assert(LocalHeap::kGranule == GC_GRANULE_BYTES);

RootRange* roots = nullptr;
LocalHeap* local_heaps = nullptr; // linked through next_
GC_push_other_roots_proc previous_push = nullptr;

void push_roots() {
  for (RootRange* r = roots; r; r = r->next)
    if (*r->end > r->begin) GC_push_all(r->begin, *r->end);
  LocalHeap::mark_all();
  if (previous_push) previous_push();
}

bool read_stress() {
  const char* v = std::getenv("ORVEL_GC_STRESS");
  return v && std::strcmp(v, "1") == 0;
}

// Runs `f` holding the collector's lock, which it also holds while calling
// push_roots: the lists of roots then never change under a collection.
template <class F> void locked(F f) {
  GC_call_with_alloc_lock([](void* p) -> void* { return (*static_cast<F*>(p))(), nullptr; }, &f);
}

// The collector starts on the process's first thread, before main: threads
// created later (the driver's large-stack thread) then register themselves.
struct Start {
  Start() {
    // Marking on the allocating thread alone: the heaps of these programs are
    // small and collected often, and waking parallel markers for each
    // collection (and keeping free-list refills in step with them) costs more
    // than they save. The collector's GC_MARKERS variable still overrides it.
    GC_set_markers_count(1);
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

const bool kStress = read_stress();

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
  locked([&] {
    range->prev = nullptr;
    range->next = roots;
    if (roots) roots->prev = range;
    roots = range;
  });
}

void remove_root_range(RootRange* range) {
  locked([&] {
    if (range->prev)
      range->prev->next = range->next;
    else
      roots = range->next;
    if (range->next) range->next->prev = range->prev;
    range->next = range->prev = nullptr;
  });
}

LocalHeap::LocalHeap() {
  locked([&] {
    next_ = local_heaps;
    local_heaps = this;
  });
}

LocalHeap::~LocalHeap() {
  locked([&] {
    LocalHeap** at = &local_heaps;
    while (*at != this)
      at = &(*at)->next_;
    *at = next_;
  });
}

void LocalHeap::mark_all() {
  for (LocalHeap* h = local_heaps; h; h = h->next_) {
    for (void* list : h->free_[0])
      for (void* p = list; p; p = *static_cast<void**>(p))
        GC_set_mark_bit(p);
    // The scanned lists are traced from their heads through the links.
    GC_push_all(h->free_[1], h->free_[1] + kSmallGranules);
  }
}

void* LocalHeap::allocate_slow(size_t bytes, size_t granules, bool scanned) {
  if (kStress) GC_gcollect();
  if (granules >= kSmallGranules) return scanned ? GC_MALLOC(bytes) : GC_MALLOC_ATOMIC(bytes);
  void*& head = free_[scanned][granules];
  if (!head)
    GC_generic_malloc_many(granules * kGranule, scanned ? GC_I_NORMAL : GC_I_PTRFREE, &head);
  void* p = head;
  if (!p) return nullptr;
  head = *static_cast<void**>(p);
  *static_cast<void**>(p) = nullptr;
  return p;
}

} // namespace gc

ObjectLayout layout_of(const DefType* type) {
  ObjectLayout layout{type, 0, false};
  for (const FieldType& f : type->fields)
    if (f.storage.type.is_ref()) layout.scanned = true;
  if (type->kind == DefKind::Struct) layout.count = uint32_t(type->fields.size());
  return layout;
}

ExternObject* new_extern(gc::LocalHeap& heap, std::string_view head, std::string_view tail) {
  size_t size = head.size() + tail.size();
  auto* e = static_cast<ExternObject*>(heap.allocate(sizeof(ExternObject) + size, false));
  if (!e) return nullptr;
  e->size = uint32_t(size);
  if (!head.empty()) std::memcpy(e->bytes(), head.data(), head.size());
  if (!tail.empty()) std::memcpy(e->bytes() + head.size(), tail.data(), tail.size());
  return e;
}

} // namespace orvel::wasm
