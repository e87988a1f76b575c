// The storage of interpreted frames' locals: one stack of slots, visible to
// the collector, shared by every activation. Frames nest, so each takes its
// slots on entry and gives them back on exit; nothing is allocated per call
// once the stack has grown to the deepest nesting seen.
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
    std::size_t top;
  };

  // `count` slots, each holding the i32 0 and marked absent.
  Mark push(std::size_t count, wasm::Val*& values, std::uint8_t*& present);
  void pop(Mark mark);

private:
  struct Chunk {
    wasm::Val* values;
    std::uint8_t* present;
    std::size_t size;
  };
  std::vector<Chunk> chunks_;
  std::size_t chunk_ = 0; // the chunk in use
  std::size_t top_ = 0;   // its first free slot
};

} // namespace orvel::rt
