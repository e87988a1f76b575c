// The generic worklist solver: a dataflow state for every instruction location
// of one body, each statement and terminator being a node of its own.
#pragma once

#include <deque>
#include <utility>
#include <vector>

#include "bc/types.h"
#include "utils/bit_set.h"
#include "utils/panic.h"

namespace orvel::bc::dataflow {

enum class Direction { Forward, Backward };

// The join of bit sets is the union.
inline bool join(utils::BitSet& self, const utils::BitSet& other) {
  return self.union_with(other);
}

// An analysis supplies, as members:
//   using Domain = ...;  (copyable, with a `join(Domain&, const Domain&)` found by lookup)
//   static constexpr Direction direction;
//   Domain bottom(const Function&);
//   void handle_statement(Domain&, const Statement&, Location);
//   void handle_terminator(Domain&, const Terminator&, Location);
template <typename Domain> struct Results {
  utils::DomainRef<LocationDomain> locations;
  // The state after each location's transfer, in the analysis's direction.
  std::vector<Domain> exit;
  // The state the transfer was applied to.
  std::vector<Domain> entry;

  const Domain& exit_at(Location l) const { return exit[locations->index(l)]; }
  const Domain& entry_at(Location l) const { return entry[locations->index(l)]; }
};

template <typename A>
Results<typename A::Domain> analyze_to_fixpoint(A& analysis, const Function& function) {
  using Domain = typename A::Domain;
  const Body& body = function.body;
  const LocationDomain& domain = *body.locations;
  Domain bottom = analysis.bottom(function);
  Results<Domain> results{body.locations, std::vector<Domain>(domain.size(), bottom),
                          std::vector<Domain>(domain.size(), bottom)};

  std::deque<std::pair<LocationIdx, Location>> queue;
  for (LocationIdx i = 0; i < domain.size(); ++i) {
    LocationIdx k = A::direction == Direction::Forward ? i : domain.size() - 1 - i;
    queue.emplace_back(k, domain[k]);
  }
  while (!queue.empty()) {
    auto [i, l] = queue.front();
    queue.pop_front();
    const BasicBlock& block = body.data(l.block);
    if (l.instr > block.statements.size()) panic("instruction index beyond the terminator");
    Domain& exit = results.exit[i];
    exit = results.entry[i];
    if (l.instr < block.statements.size())
      analysis.handle_statement(exit, block.statements[l.instr], l);
    else
      analysis.handle_terminator(exit, block.terminator, l);
    LocationList neighbours =
        A::direction == Direction::Forward ? body.successors(l) : body.predecessors(l);
    for (Location n : neighbours) {
      LocationIdx j = domain.index(n);
      if (j == i) continue;
      if (join(results.entry[j], exit)) queue.emplace_back(j, n);
    }
  }
  return results;
}

} // namespace orvel::bc::dataflow
