/*
 * Grows the frame stack by chunks allocated from the traced heap, so the collector sees every
 * slot, and moves the stack onto a later chunk when the current one is full.
 */
#include "interp/frame_stack.h"

#include <algorithm>

#include "wasm/gc.h"
#include "wasm/store.h"

namespace orvel::rt {

namespace {
constexpr std::size_t kChunkSlots = std::size_t{1} << 16;
} // namespace

FrameStack::~FrameStack() {
  for (auto& chunk : chunks_)
    wasm::gc::free_traced(chunk.values);
}

bool FrameStack::next_chunk(std::size_t count) {
  // Chunks before the one in use still hold outer frames; later chunks too small for `count` are
  // skipped.
  std::size_t next = chunks_.empty() ? 0 : chunk_ + 1;
  while (next < chunks_.size() && chunks_[next].size < count)
    ++next;
  if (next == chunks_.size()) {
    // A new chunk is at least kChunkSlots (65536) slots. Comparing against the remaining bound
    // avoids overflowing `slots_ + size`.
    std::size_t size = std::max(count, kChunkSlots);
    if (size > wasm::kStackSlots - slots_) return false;
    auto* values = static_cast<wasm::Val*>(wasm::gc::allocate_traced(size * sizeof(wasm::Val)));
    if (values == nullptr) return false;
    chunks_.push_back({values, size});
    slots_ += size;
  }
  use_chunk(next);
  // A frame never spans two chunks, so the new one starts empty.
  top_ = chunks_[next].values;
  return true;
}

void FrameStack::use_chunk(std::size_t chunk) {
  chunk_ = chunk;
  end_ = chunks_[chunk].values + chunks_[chunk].size;
}

} // namespace orvel::rt
