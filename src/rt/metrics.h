// Call counts (the tiering trigger) and coverage: per function, the set of
// body locations the interpreter executed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "rt/borrow_cell.h"
#include "utils/bit_set.h"
#include "utils/symbol.h"

namespace orvel::rt {

struct Metrics {
  // Entries are never removed, so an interpreted function keeps a pointer
  // to its own.
  std::unordered_map<Symbol, std::uint64_t> calls;
  // A set over the function body's location domain, created empty at the
  // first step interpreted in the function.
  std::unordered_map<Symbol, utils::BitSet> coverage;

  // Counts one call; true exactly when it is the name's second.
  bool register_call(Symbol name);
};

// The coverage set of one function, as a frame records into it: found once,
// then reached without a lookup. Entries of Metrics::coverage are never
// removed (the fuzzer only clears them), so the set stays where it is while
// the metrics live. An insert borrows the metrics, as any coverage update
// does; a test of one bit, which calls nothing, cannot overlap a borrow
// (the runtime runs on one thread) and takes none, being made at every block.
class CoverageHandle {
public:
  // The set of `name`, created empty over `locations` locations when absent.
  static CoverageHandle of(BorrowCell<Metrics>& metrics, Symbol name, std::size_t locations) {
    auto guard = metrics.write();
    return CoverageHandle(metrics, guard->coverage.try_emplace(name, locations).first->second);
  }

  bool contains(std::uint32_t location) const { return set_->contains(location); }
  void insert(std::uint32_t location) const {
    auto guard = metrics_->write();
    set_->insert(location);
  }

private:
  CoverageHandle(BorrowCell<Metrics>& metrics, utils::BitSet& set)
      : metrics_(&metrics), set_(&set) {}

  BorrowCell<Metrics>* metrics_;
  utils::BitSet* set_;
};

} // namespace orvel::rt
