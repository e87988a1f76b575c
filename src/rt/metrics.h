// Call counts (the tiering trigger) and coverage: per function, the set of
// body locations the interpreter executed.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "utils/bit_set.h"
#include "utils/symbol.h"

namespace orvel::rt {

struct Metrics {
  std::unordered_map<Symbol, std::uint64_t> calls;
  // A set over the function body's location domain, created empty at the
  // first step interpreted in the function.
  std::unordered_map<Symbol, utils::BitSet> coverage;

  // Counts one call; true exactly when it is the name's second.
  bool register_call(Symbol name);
};

} // namespace orvel::rt
