// The store: owns every function, memory and instance, and the execution
// state that wasm calls share (one value stack, one frame stack).
//
// Limits: calls nest at most kMaxCallDepth deep, counting every wasm
// activation and every level that host code enters (HostCallLevel); wasm
// frames use at most kStackSlots slots in total (fewer when an address-space
// limit leaves less room: see utils::reserve_fitting); host code enters no level
// with less than kNativeReserve bytes of native stack left. Beyond any of them
// a call traps with "call stack exhausted".
#pragma once

#include "wasm/engine.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace orvel::wasm {

inline constexpr uint32_t kMaxCallDepth = 1000000;
// Address space only: pages are committed as frames first reach them.
inline constexpr size_t kStackSlots = size_t(1) << 29;
inline constexpr size_t kNativeReserve = size_t(1) << 19;

struct StoreState; // the engine's own (internal/store_state.h)

class Store {
public:
  explicit Store(Engine& engine);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  Engine& engine() const { return engine_; }
  // Activations nested now, as host code sees them.
  uint32_t call_depth() const { return host_depth_ + frames_in_use_; }
  // The levels host code has entered (HostCallLevel).
  uint32_t& host_depth() { return host_depth_; }

  // Engine internals.
  // The suspended wasm frames; each is one activation.
  uint32_t& frames_in_use() { return frames_in_use_; }
  StoreState& state() { return *state_; }

private:
  Engine& engine_;
  uint32_t host_depth_ = 0;
  uint32_t frames_in_use_ = 0;
  std::unique_ptr<StoreState> state_;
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
