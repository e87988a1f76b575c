// Memory for many objects of one small type, such as the nodes of a large
// tree: a freed block goes on the freeing thread's free list for its next
// allocation, and fresh blocks are cut from large slabs, so that a block costs
// a few instructions to get and to give back. When a thread ends, its free
// blocks pass to a list shared by all threads. Slabs are never returned to the
// system. Under AddressSanitizer free and uncut blocks are poisoned.
#pragma once

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <new>
#include <tuple>
#include <utility>
#include <vector>

#include <sanitizer/asan_interface.h>

namespace orvel::utils {

template <typename T> class BlockPool {
public:
  static void* allocate() {
    Local& local = local_state();
    if (!local.free && local.next == local.end) local.refill();
    if (Block* block = local.free) {
      ASAN_UNPOISON_MEMORY_REGION(block, kSize);
      local.free = block->next;
      return block;
    }
    char* block = local.next;
    local.next += kSize;
    ASAN_UNPOISON_MEMORY_REGION(block, kSize);
    return block;
  }

  static void deallocate(void* memory) noexcept { local_state().push(memory); }

private:
  struct Block {
    Block* next;
  };
  // Blocks lie back to back in a slab, so each size is a multiple of both
  // alignments.
  static constexpr std::size_t kAlign = std::max(alignof(T), alignof(Block));
  static constexpr std::size_t kSize =
      (std::max(sizeof(T), sizeof(Block)) + kAlign - 1) / kAlign * kAlign;
  static constexpr std::size_t kSlabBlocks = 4096;
  static_assert(kAlign <= alignof(std::max_align_t));

  // The free lists of ended threads, as (first, last) chains, and every slab.
  struct Shared {
    std::mutex lock;
    std::vector<std::pair<Block*, Block*>> chains;
    std::vector<void*> slabs;
  };
  static Shared& shared() {
    static Shared* state = new Shared; // never freed: threads may end after statics
    return *state;
  }

  struct Local {
    Block* free = nullptr;
    Block* tail = nullptr; // the last of `free`, when it is not empty
    char* next = nullptr;  // the uncut part of the current slab
    char* end = nullptr;

    // Takes a chain of an ended thread, or else a new slab.
    void refill() {
      Shared& state = shared();
      std::lock_guard guard(state.lock);
      if (!state.chains.empty()) {
        std::tie(free, tail) = state.chains.back();
        state.chains.pop_back();
        return;
      }
      next = static_cast<char*>(::operator new(kSize* kSlabBlocks));
      end = next + kSize * kSlabBlocks;
      state.slabs.push_back(next);
      ASAN_POISON_MEMORY_REGION(next, kSize * kSlabBlocks);
    }

    void push(void* memory) noexcept {
      ASAN_UNPOISON_MEMORY_REGION(memory, kSize);
      auto* block = static_cast<Block*>(memory);
      block->next = free;
      if (!free) tail = block;
      free = block;
      ASAN_POISON_MEMORY_REGION(block, kSize);
    }

    ~Local() {
      for (; next != end; next += kSize)
        push(next);
      if (!free) return;
      Shared& state = shared();
      std::lock_guard guard(state.lock);
      state.chains.emplace_back(std::exchange(free, nullptr), tail);
    }
  };

  static Local& local_state() {
    thread_local Local local;
    return local;
  }
};

} // namespace orvel::utils
