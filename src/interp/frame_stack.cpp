#include "interp/frame_stack.h"

#include <algorithm>

#include "utils/panic.h"
#include "wasm/gc.h"

namespace orvel::rt {

namespace {
constexpr std::size_t kChunkSlots = std::size_t{1} << 16;
} // namespace

FrameStack::~FrameStack() {
  for (auto& chunk : chunks_)
    wasm::gc::free_traced(chunk.values);
}

void FrameStack::next_chunk(std::size_t count) {
  std::size_t next = chunks_.empty() ? 0 : chunk_ + 1;
  while (next < chunks_.size() && chunks_[next].size < count)
    ++next;
  if (next == chunks_.size()) {
    std::size_t size = std::max(count, kChunkSlots);
    auto* slots = static_cast<wasm::Val*>(wasm::gc::allocate_traced(size * sizeof(wasm::Val)));
    if (slots == nullptr) panic("out of memory for interpreter frames");
    chunks_.push_back({slots, size});
  }
  chunk_ = next;
  top_ = 0;
}

} // namespace orvel::rt
