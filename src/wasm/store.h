// The store: owns every function, memory and instance, and the execution
// state that wasm calls share (one value stack, one frame stack).
//
// Limits: calls nest at most kMaxCallDepth deep, counting every wasm
// activation and every level that host code enters (HostCallLevel); wasm
// frames use at most kStackSlots slots in total; host code enters no level
// with less than kNativeReserve bytes of native stack left. Beyond any of them
// a call traps with "call stack exhausted".
#pragma once

#include "wasm/engine.h"
#include "wasm/heap.h"
#include "wasm/instance.h"
#include "wasm/reservation.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

namespace orvel::wasm {

inline constexpr uint32_t kMaxCallDepth = 1000000;
// Address space only: pages are committed as frames first reach them.
inline constexpr size_t kStackSlots = size_t(1) << 29;
inline constexpr size_t kNativeReserve = size_t(1) << 19;

// A suspended wasm frame: where its caller resumes.
struct Frame {
  const int32_t* ret_ip;
  Slot* fp;
  InstanceData* inst;
  Slot* top; // the end of its slots
};

class Store {
public:
  explicit Store(Engine& engine);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  Engine& engine() const { return engine_; }

  // Engine internals.
  FuncInst* host_func(const std::shared_ptr<const HostFunc>& def);
  FuncInst* new_func();
  MemoryInst* new_memory(uint32_t min_pages, uint32_t max_pages);
  InstanceData* new_instance();

  Slot* stack_begin() const { return stack_.get(); }
  Slot* stack_end() const { return stack_.get() + kStackSlots; }
  Slot*& stack_top() { return top_; } // end of the live slots
  Frame* frames_begin() const { return frames_.get(); }
  Frame*& frame_top() { return frame_top_; } // end of the suspended frames
  // Where wasm frames must stop while the host depth stays as it is: each
  // suspended frame is one activation, each host level another.
  Frame* frames_limit() const { return frames_.get() + (kMaxCallDepth - host_depth_); }
  uint32_t& host_depth() { return host_depth_; }
  // Activations nested now, as host code sees them.
  uint32_t call_depth() const { return host_depth_ + uint32_t(frame_top_ - frames_.get()); }
  gc::LocalHeap& heap() { return heap_; }

private:
  Engine& engine_;
  Reservation<Slot> stack_;
  Slot* top_;
  gc::RootRange roots_;
  Reservation<Frame> frames_;
  Frame* frame_top_;
  uint32_t host_depth_ = 0;
  gc::LocalHeap heap_;
  std::deque<FuncInst> funcs_;
  std::deque<MemoryInst> memories_;
  std::deque<InstanceData> instances_;
  std::map<const HostFunc*, FuncInst*> host_funcs_;
};

// One level of calls made by the host, counted while it lives when the limits
// leave room for it: the entry of a wasm function called by the host, and an
// activation that host code runs itself (an interpreted function). A host
// function that calls itself through the engine without wasm in between
// enters its own levels.
class HostCallLevel {
public:
  // Inline: every call from the host enters a level.
  explicit HostCallLevel(Store& store)
      : depth_(store.host_depth()),
        entered_(store.call_depth() < kMaxCallDepth && !native_stack_short()) {
    if (entered_) ++depth_;
  }
  ~HostCallLevel() {
    if (entered_) --depth_;
  }
  HostCallLevel(const HostCallLevel&) = delete;
  HostCallLevel& operator=(const HostCallLevel&) = delete;
  // False past kMaxCallDepth or within kNativeReserve of the native stack's
  // end: the call then traps with StackExhausted.
  bool entered() const { return entered_; }
  // The lowest address of the calling thread's stack, found on first use.
  static uintptr_t stack_low() {
    uintptr_t low = stack_low_;
    if (low == 0) [[unlikely]]
      low = find_stack_low();
    return low;
  }

private:
  static inline constinit thread_local uintptr_t stack_low_ = 0;
  [[gnu::cold]] static uintptr_t find_stack_low();
  static bool native_stack_short() {
    auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    return here - stack_low() < kNativeReserve;
  }

  uint32_t& depth_;
  bool entered_;
};

} // namespace orvel::wasm
