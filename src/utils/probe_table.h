// Growing the slot arrays of open-addressing hash tables that probe linearly
// from the slot their hash picks in a power-of-two array.
#pragma once

#include <cstddef>
#include <vector>

namespace orvel::utils {

// Doubles `slots` and puts every used slot back at the first free slot from
// the one its hash picks.
template <typename Slot, typename Used, typename Hash>
void grow_probe_table(std::vector<Slot>& slots, Used used, Hash hash) {
  std::vector<Slot> old(slots.size() * 2);
  old.swap(slots);
  std::size_t mask = slots.size() - 1;
  for (const Slot& slot : old) {
    if (!used(slot)) continue;
    std::size_t i = hash(slot) & mask;
    while (used(slots[i]))
      i = (i + 1) & mask;
    slots[i] = slot;
  }
}

} // namespace orvel::utils
