// What a store owns: every function, memory and instance, the heap it
// allocates from, and the execution state that wasm calls share (one value
// stack, one frame stack).
#pragma once

#include "wasm/internal/heap.h"
#include "wasm/internal/instance.h"
#include "wasm/internal/reservation.h"
#include "wasm/store.h"

#include <deque>
#include <map>
#include <memory>
#include <vector>

namespace orvel::wasm {

// A suspended wasm frame: where its caller resumes.
struct Frame {
  const int32_t* ret_ip;
  Slot* fp;
  InstanceData* inst;
  Slot* top;        // the end of its slots
  FuncInst* callee; // the function it called
};

struct StoreState {
  StoreState();
  ~StoreState();
  StoreState(const StoreState&) = delete;
  StoreState& operator=(const StoreState&) = delete;

  FuncInst* host_func(const std::shared_ptr<const HostFunc>& def);
  FuncInst* new_func();
  MemoryInst* new_memory(uint32_t min_pages, uint32_t max_pages);
  InstanceData* new_instance();

  // Unique among the stores of the process: what a store is known by after
  // it is gone.
  const uint64_t serial;

  Reservation<Slot> stack;
  Slot* stack_top; // end of the live slots
  gc::RootRange roots;
  Reservation<Frame> frames; // the first Store::frames_in_use() are suspended
  gc::LocalHeap heap;
  std::deque<FuncInst> funcs;
  std::deque<MemoryInst> memories;
  std::deque<InstanceData> instances;
  std::map<const HostFunc*, FuncInst*> host_funcs;
  // Before the first native compilation: the functions that used up a
  // budget, and how many budgets were used up, as native::exhausted weighs
  // them.
  std::vector<FuncInst*> waiting;
  uint32_t budgets_used = 0;
};

} // namespace orvel::wasm
