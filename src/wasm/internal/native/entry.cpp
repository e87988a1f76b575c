/*
 * Implements the engine side of the native ABI. `enter` builds an Entry for one run of native
 * entry code and turns a nonzero status into an Error. `call_engine` runs a callee for native code
 * as a host call, an interpreted frame or a nested native run, counting its depth. The remaining
 * functions wrap heap allocation, type tests and linear memory for native code. A failure is
 * returned as status 1, with the Error stored through `Entry::error`; when no Error was stored,
 * the trap code is in `Entry::trap`.
 */
#include "wasm/internal/interp.h"
#include "wasm/internal/native/abi.h"
#include "wasm/internal/native/compile.h"
#include "wasm/internal/store_state.h"
#include "wasm/internal/traps.h"
#include "wasm/trap.h"

#include <algorithm>

namespace orvel::wasm::native {
namespace {

// Moves the Error into the optional that `enter` owns and inspects after the run.
int32_t status_of(Entry* entry, std::expected<void, Error> r) {
  if (r) return 0;
  *entry->error = std::move(r.error());
  return 1;
}

// `callee` interpreted on a frame at the value stack's top, its arguments
// copied from `frame` and its result copied back.
std::expected<void, Error> interpret_from(Store& store, FuncInst* callee, Slot* frame) {
  // The callee's frame starts at the current stack top, after a bounds check that traps before
  // anything is copied. Only the parameters are copied in, only a successful result is copied back
  // to frame[0], and the stack top is reset to `fp` in every case.
  Slot*& top = store.state().stack_top;
  Slot* const fp = top;
  if (fp + callee->code->frame_size > store.state().stack.end())
    return std::unexpected(trap_error(Trap::StackExhausted));
  std::copy_n(frame, callee->type->params.size(), fp);
  auto r = interpret(store, callee, fp);
  if (r) frame[0] = fp[0];
  top = fp;
  return r;
}

// Clang's -fsanitize=function checks an indirect call against a signature in
// front of the callee, which native code lacks: the read faults when the code
// starts its pages.
#ifdef __clang__
[[clang::no_sanitize("function")]]
#endif
int32_t
run(EntryCode code, Entry* entry, Slot* frame) {
  return code(entry, frame);
}

} // namespace

// `stack_low` lies kNativeRoom above the thread's lowest usable address; native code that finds
// its stack pointer below it runs interpreted. When the run fails, a stored Error takes precedence
// over the trap code.
std::expected<void, Error> enter(Store& store, EntryCode code, Slot* frame) {
  std::optional<Error> error;
  Entry entry{&store,
              &store.host_depth(),
              depth_cap(store.frames_in_use()),
              0,
              HostCallLevel::stack_low() + kNativeRoom,
              &error};
  if (run(code, &entry, frame) == 0) return {};
  if (error) return std::unexpected(std::move(*error));
  return std::unexpected(trap_error(Trap(entry.trap)));
}

// Host callees go straight to call_host_from, with no depth check or charge here. For other
// callees, depth equal to the cap traps. The depth is raised around the run, so nested activations
// see it.
int32_t call_engine(Entry* entry, InstanceData* caller, FuncInst* callee, Slot* frame) {
  Store& store = *entry->store;
  if (callee->host) return status_of(entry, call_host_from(store, callee, caller, frame));
  uint32_t& depth = *entry->depth;
  if (depth >= entry->cap) {
    entry->trap = int32_t(Trap::StackExhausted);
    return 1;
  }
  ++depth;
  // Charging may compile the callee through `exhausted`, so `callee->native` is read only
  // afterwards and can already be set by this call.
  charge(store, callee, kCallCost);
  int32_t status = callee->native && has_room()
                       ? run(callee->native, entry, frame)
                       : status_of(entry, interpret_from(store, callee, frame));
  --depth;
  return status;
}

void* new_default_struct(Entry* entry, const ObjectLayout* layout) {
  return new_struct(entry->store->state().heap, *layout);
}

// Each element is filled with the same 64-bit pattern; a null allocation is returned as is.
void* new_array_of(Entry* entry, const ObjectLayout* layout, uint32_t length, uint64_t bits) {
  ArrayObject* a = new_array(entry->store->state().heap, *layout, length, true);
  if (a) fill_elements(a, layout->element_size, Slot{.bits = bits});
  return a;
}

void* new_default_array(Entry* entry, const ObjectLayout* layout, uint32_t length) {
  return new_array(entry->store->state().heap, *layout, length);
}

void* new_fixed_array(Entry* entry, const ObjectLayout* layout, uint32_t length,
                      const Slot* elements) {
  ArrayObject* a = new_array(entry->store->state().heap, *layout, length, true);
  if (a)
    for (uint32_t i = 0; i < length; ++i)
      store_element(a, i, layout->element_size, elements[i]);
  return a;
}

// Uses an empty CompiledModule and index 0, which abi.h limits to tests other than Exact.
int32_t passes_test(void* p, int32_t test) {
  static const CompiledModule none;
  return passes(p, test, none, 0);
}

// For example, in a 65536-byte memory, 4 bytes at 65532 end exactly at its size and are valid,
// while 8 bytes there give null.
uint8_t* memory_at(InstanceData* inst, uint64_t at, uint32_t size) {
  const MemoryBytes& bytes = inst->memory->bytes;
  return at + size > bytes.size() ? nullptr : bytes.data() + at;
}

int32_t memory_size(InstanceData* inst) {
  return int32_t(inst->memory->pages());
}

int32_t memory_grow(InstanceData* inst, int32_t delta) {
  return inst->memory->grow(uint32_t(delta));
}

} // namespace orvel::wasm::native
