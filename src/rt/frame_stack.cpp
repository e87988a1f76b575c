/*
 * Hands out frames' slots from collector-traced chunks of at least 65536 slots; push moves to the
 * next chunk large enough when the current one lacks room and appends a chunk only when none fits,
 * and pop just returns to the mark push took, keeping every chunk.
 */
#include "rt/frame_stack.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "utils/panic.h"
#include "wasm/heap.h"

namespace orvel::rt {

namespace {
constexpr std::size_t kChunkSlots = std::size_t{1} << 16;
} // namespace

FrameStack::~FrameStack() {
  for (auto& chunk : chunks_) {
    wasm::gc::free_traced(chunk.values);
    delete[] chunk.present;
  }
}

FrameStack::Mark FrameStack::push(std::size_t count, wasm::Val*& values, std::uint8_t*& present) {
  Mark mark{chunk_, top_};
  if (chunks_.empty() || top_ + count > chunks_[chunk_].size) {
    std::size_t next = chunks_.empty() ? 0 : chunk_ + 1;
    // Chunks too small for this frame are skipped, not freed; a later push may use them again
    // after a pop.
    while (next < chunks_.size() && chunks_[next].size < count)
      ++next;
    if (next == chunks_.size()) {
      std::size_t size = std::max(count, kChunkSlots);
      auto* slots = static_cast<wasm::Val*>(wasm::gc::allocate_traced(size * sizeof(wasm::Val)));
      if (slots == nullptr) panic("out of memory for interpreter frames");
      chunks_.push_back({slots, new std::uint8_t[size], size});
    }
    chunk_ = next;
    top_ = 0;
  }
  Chunk& chunk = chunks_[chunk_];
  values = chunk.values + top_;
  present = chunk.present + top_;
  static_assert(std::is_trivially_copyable_v<wasm::Val>);
  std::memset(static_cast<void*>(values), 0, count * sizeof(wasm::Val)); // each the i32 0
  std::memset(present, 0, count);
  top_ += count;
  return mark;
}

// Slots past the mark are not cleared; push zeroes them again when they are reused.
void FrameStack::pop(Mark mark) {
  chunk_ = mark.chunk;
  top_ = mark.top;
}

} // namespace orvel::rt
