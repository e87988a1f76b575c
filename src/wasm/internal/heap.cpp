#include "wasm/internal/heap.h"

#include "utils/log.h"

#define GC_THREADS
#define GC_NO_THREAD_REDIRECTS
#include <gc/gc.h>
#include <gc/gc_inline.h>
#include <gc/gc_mark.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace orvel::wasm {
namespace gc {
namespace {

constexpr size_t kInitialHeap = size_t(32) << 20;
// The heap's bound in MiB unless ORVEL_HEAP_LIMIT sets another.
constexpr size_t kDefaultLimitMiB = 4096;

static_assert(LocalHeap::kGranule == GC_GRANULE_BYTES);

RootRange* roots = nullptr;
LocalHeap* local_heaps = nullptr; // linked through next_
GC_push_other_roots_proc previous_push = nullptr;
// The collector's kind of each Kind; Text's is made at start-up.
int kinds[kKinds] = {GC_I_PTRFREE, GC_I_NORMAL, 0};

void push_roots() {
  for (RootRange* r = roots; r; r = r->next)
    if (*r->end > r->begin) GC_push_all(r->begin, *r->end);
  LocalHeap::mark_all();
  if (previous_push) previous_push();
}

// The heap's bound in bytes: ORVEL_HEAP_LIMIT in MiB (a positive whole
// number), the default when it is unset or, after a warning, invalid.
size_t read_limit() {
  const char* text = std::getenv("ORVEL_HEAP_LIMIT");
  size_t mib = kDefaultLimitMiB;
  if (text) {
    char* end = nullptr;
    errno = 0;
    unsigned long long value = std::strtoull(text, &end, 10);
    if (std::isdigit(static_cast<unsigned char>(*text)) && *end == '\0' && errno == 0 &&
        value > 0 && value <= (SIZE_MAX >> 20))
      mib = size_t(value);
    else
      log::warn_by_default("orvel::wasm", fmt::format("ORVEL_HEAP_LIMIT={} is not a number of "
                                                      "MiB above 0: the heap's bound is {} MiB",
                                                      text, kDefaultLimitMiB));
  }
  return mib << 20;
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
    // Texts: the first word traced, the bytes after it not, nothing cleared.
    kinds[size_t(Kind::Text)] =
        int(GC_new_kind(GC_new_free_list(), sizeof(void*) | GC_DS_LENGTH, 0, 0));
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
  // Bounded once the log reads its settings, which a warning needs.
  static const bool bounded = (GC_set_max_heap_size(read_limit()), true);
  (void)bounded;
  if (GC_thread_is_registered()) return;
  GC_stack_base base;
  if (GC_get_stack_base(&base) != GC_SUCCESS) return;
  if (GC_register_my_thread(&base) == GC_SUCCESS) registration.registered = true;
}

const bool kStress = read_stress();

void* allocate_traced(size_t bytes) {
  return GC_MALLOC_UNCOLLECTABLE(bytes);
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
    for (void* list : h->free_[size_t(Kind::Atomic)])
      for (void* p = list; p; p = *static_cast<void**>(p))
        GC_set_mark_bit(p);
    // The other lists are traced from their heads through the links, which
    // their kinds scan.
    for (Kind kind : {Kind::Scanned, Kind::Text}) {
      void** lists = h->free_[size_t(kind)];
      GC_push_all(lists, lists + kSmallGranules);
    }
  }
}

void* LocalHeap::allocate_slow(size_t bytes, size_t granules, Kind kind) {
  if (kStress) GC_gcollect();
  int gc_kind = kinds[size_t(kind)];
  if (granules >= kSmallGranules) return GC_generic_malloc(bytes, gc_kind);
  void*& head = free_[size_t(kind)][granules];
  if (!head) GC_generic_malloc_many(granules * kGranule, gc_kind, &head);
  void* p = head;
  if (!p) return nullptr;
  head = *static_cast<void**>(p);
  *static_cast<void**>(p) = nullptr;
  return p;
}

} // namespace gc

ObjectLayout layout_of(const DefType* type) {
  ObjectLayout layout{type};
  for (const FieldType& f : type->fields)
    if (f.storage.type.is_ref()) layout.scanned = true;
  if (type->kind == DefKind::Struct) layout.count = uint32_t(type->fields.size());
  if (type->kind == DefKind::Array) layout.element_size = element_size(type->element().storage);
  return layout;
}

namespace {

// An owner with room for at least `capacity` bytes, taking up the rest of
// its last granule; its text, of `size` bytes, is left to the caller.
ExternObject* new_owner(gc::LocalHeap& heap, size_t size, size_t capacity) {
  constexpr size_t kGranule = gc::LocalHeap::kGranule;
  constexpr size_t kHeader = sizeof(ExternObject);
  // The allocation's granules hold one byte more than asked for.
  size_t bytes = ((kHeader + capacity + kGranule) / kGranule) * kGranule - 1;
  capacity = std::min(bytes - kHeader, kMaxTextSize);
  auto* e = static_cast<ExternObject*>(heap.allocate(bytes, gc::Kind::Text));
  if (!e) return nullptr;
  *e = {e, uint32_t(size), uint32_t(capacity), uint32_t(size)};
  return e;
}

} // namespace

ExternObject* new_extern(gc::LocalHeap& heap, std::string_view head, std::string_view tail) {
  size_t size = head.size() + tail.size();
  ExternObject* e = new_owner(heap, size, size);
  if (!e) return nullptr;
  if (!head.empty()) std::memcpy(e->bytes(), head.data(), head.size());
  if (!tail.empty()) std::memcpy(e->bytes() + head.size(), tail.data(), tail.size());
  return e;
}

ExternObject* concat_extern(gc::LocalHeap& heap, ExternObject* head, ExternObject* tail) {
  if (tail->size == 0) return head;
  if (head->size == 0) return tail;
  size_t size = size_t(head->size) + tail->size;
  ExternObject* owner = head->owner;
  if (owner->used == head->size && owner->capacity >= size) {
    auto* e = static_cast<ExternObject*>(heap.allocate(sizeof(ExternObject), gc::Kind::Text));
    if (!e) return nullptr;
    // `tail` cannot overlap the room: a text on these bytes is no longer
    // than `head`.
    std::memcpy(owner->bytes() + head->size, tail->text().data(), tail->size);
    owner->used = uint32_t(size);
    *e = {owner, uint32_t(size), 0, 0};
    return e;
  }
  // A new owner with as much room again, or without memory for that, the
  // text alone.
  ExternObject* e = new_owner(heap, size, std::min(2 * size, kMaxTextSize));
  if (!e) e = new_owner(heap, size, size);
  if (!e) return nullptr;
  std::memcpy(e->bytes(), head->text().data(), head->size);
  std::memcpy(e->bytes() + head->size, tail->text().data(), tail->size);
  return e;
}

} // namespace orvel::wasm
