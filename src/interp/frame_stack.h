// The storage of interpreted frames' locals: one stack of slots, visible to
// the collector, shared by every activation. Frames nest, so each takes its
// slots on entry and gives them back on exit; nothing is allocated per call
// once the stack has grown to the deepest nesting seen. It holds at most
// wasm::kStackSlots slots, as compiled frames do, taken from the engine's
// heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "wasm/value.h"

namespace orvel::rt {

class FrameStack {
public:
  FrameStack() = default;
  FrameStack(const FrameStack&) = delete;
  FrameStack& operator=(const FrameStack&) = delete;
  ~FrameStack();

  // Where a frame's slots start; handed back to `pop`.
  struct Mark {
    std::size_t chunk;
    wasm::Val* top;
  };

  // Whether `count` slots can be pushed: false past the bound or when the
  // heap has no memory for them.
  bool make_room(std::size_t count) {
    return static_cast<std::size_t>(end_ - top_) >= count || next_chunk(count);
  }
  // Where the next push starts, after make_room: a caller may write a
  // frame's arguments there before pushing it.
  wasm::Val* top() const { return top_; }
  // `count` slots, after make_room(count), left as they are: the frame
  // writes each before it reads it.
  Mark push(std::size_t count, wasm::Val*& values) {
    Mark mark{chunk_, top_};
    values = top_;
    top_ += count;
    return mark;
  }
  void pop(Mark mark) {
    if (mark.chunk != chunk_) [[unlikely]]
      use_chunk(mark.chunk);
    top_ = mark.top;
  }

private:
  // Moves to a chunk with room for `count` slots, made when there is none;
  // false when it cannot be made.
  bool next_chunk(std::size_t count);
  void use_chunk(std::size_t chunk);

  struct Chunk {
    wasm::Val* values;
    std::size_t size;
  };
  std::vector<Chunk> chunks_;
  std::size_t chunk_ = 0;    // the chunk in use
  wasm::Val* top_ = nullptr; // its first free slot
  wasm::Val* end_ = nullptr; // its end
  std::size_t slots_ = 0;    // in every chunk
};

} // namespace orvel::rt
