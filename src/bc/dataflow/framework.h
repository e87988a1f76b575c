// The generic worklist solver. It keeps one state per basic block, the state
// on entry to the block in the analysis's direction; the state at a location
// inside a block is recomputed from it on demand by the transfers of the
// instructions before it. The states are those of a solver with a node per
// instruction: every location's entry state is the join of the analysis's
// bottom with the exit states of its neighbours, every exit state the
// transfer of the entry state.
#pragma once

#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "bc/types.h"
#include "utils/bit_set.h"
#include "utils/panic.h"
#include "utils/shared_bit_set.h"

namespace orvel::bc::dataflow {

enum class Direction { Forward, Backward };

// The join of bit sets is the union.
inline bool join(utils::BitSet& self, const utils::BitSet& other) {
  return self.union_with(other);
}
inline bool join(utils::SharedBitSet& self, const utils::SharedBitSet& other) {
  return self.union_with(other);
}

// An analysis supplies, as members:
//   using Domain = ...;  (copyable, with a `join(Domain&, const Domain&)` found by lookup)
//   static constexpr Direction direction;
//   Domain bottom(const Function&);
//   void handle_statement(Domain&, const Statement&, Location);
//   void handle_terminator(Domain&, const Terminator&, Location);
// and optionally `void join_bottom(Domain&)`, a faster equivalent of joining
// its bottom into a state.
template <typename A> class Results {
public:
  using Domain = typename A::Domain;

  Results(A& analysis, const Function& function, Domain bottom)
      : analysis_(&analysis), function_(&function), bottom_(std::move(bottom)) {}

  // The entry state of the block's first location in the analysis's direction.
  const Domain& block_entry(BasicBlockIdx b) const {
    if (b >= block_entry_.size()) panic("no basic block bb" + std::to_string(b));
    return block_entry_[b];
  }

  // The number of locations of block `b`, and the k-th of them in the
  // analysis's direction.
  std::uint64_t size(BasicBlockIdx b) const {
    return function_->body.data(b).statements.size() + 1;
  }
  Location location(BasicBlockIdx b, std::uint64_t k) const {
    return {b, A::direction == Direction::Forward ? k : size(b) - 1 - k};
  }

  // Applies the transfer of `l` to its entry state.
  void transfer(Domain& state, Location l) const {
    const BasicBlock& block = function_->body.data(l.block);
    if (l.instr > block.statements.size()) panic("instruction index beyond the terminator");
    if (l.instr < block.statements.size())
      analysis_->handle_statement(state, block.statements[l.instr], l);
    else
      analysis_->handle_terminator(state, block.terminator, l);
  }
  // Joins the bottom into an exit state, which makes it the entry state of
  // the next location of the block.
  void join_bottom(Domain& state) const {
    if constexpr (requires { analysis_->join_bottom(state); })
      analysis_->join_bottom(state);
    else
      join(state, bottom_);
  }

  // Calls `visit(location, entry state)` for each location of block `b` in
  // the analysis's direction.
  template <typename F> void visit_block(BasicBlockIdx b, F&& visit) const {
    Domain state = block_entry(b);
    for (std::uint64_t k = 0; k < size(b); ++k) {
      Location l = location(b, k);
      visit(l, static_cast<const Domain&>(state));
      transfer(state, l);
      join_bottom(state);
    }
  }

  // The state the transfer of `l` is applied to, and the state after it;
  // each walks the block from its entry (a Cursor walks a block once).
  Domain entry_at(Location l) const;
  Domain exit_at(Location l) const;

private:
  template <typename B> friend Results<B> analyze_to_fixpoint(B&, const Function&);

  A* analysis_;
  const Function* function_;
  Domain bottom_;
  std::vector<Domain> block_entry_; // by block index
};

// The states of the locations of a block taken in the analysis's direction,
// each computed from the one before; going back, or to another block, starts
// again from the block's entry state.
template <typename A> class Cursor {
public:
  using Domain = typename A::Domain;

  explicit Cursor(const Results<A>& results) : results_(results) {}

  const Domain& entry_at(Location l) { return seek(l, false); }
  const Domain& exit_at(Location l) { return seek(l, true); }

private:
  const Domain& seek(Location l, bool after) {
    std::uint64_t n = results_.size(l.block);
    if (l.instr >= n) panic("instruction index beyond the terminator");
    std::uint64_t k = A::direction == Direction::Forward ? l.instr : n - 1 - l.instr;
    if (block_ != l.block || k < step_ || (k == step_ && after_ && !after)) {
      state_ = results_.block_entry(l.block);
      block_ = l.block;
      step_ = 0;
      after_ = false;
    }
    for (; step_ < k; ++step_, after_ = false) {
      if (!after_) results_.transfer(state_, results_.location(l.block, step_));
      results_.join_bottom(state_);
    }
    if (after && !after_) {
      results_.transfer(state_, l);
      after_ = true;
    }
    return state_;
  }

  const Results<A>& results_;
  Domain state_;
  std::optional<BasicBlockIdx> block_;
  std::uint64_t step_ = 0; // the position of the state in the block, in the direction
  bool after_ = false;     // whether the transfer at that position is applied
};

template <typename A> typename A::Domain Results<A>::entry_at(Location l) const {
  function_->body.locations->index(l);
  return Cursor<A>(*this).entry_at(l);
}

template <typename A> typename A::Domain Results<A>::exit_at(Location l) const {
  function_->body.locations->index(l);
  return Cursor<A>(*this).exit_at(l);
}

// Solves to a fixpoint over the blocks: a first-in-first-out queue starts
// with every block in block order (reversed for a backward analysis); a block
// taken from it is walked from its entry state, and each neighbour whose
// entry state grows joins the queue unless it is in it already.
template <typename A> Results<A> analyze_to_fixpoint(A& analysis, const Function& function) {
  constexpr bool forward = A::direction == Direction::Forward;
  const Body& body = function.body;
  Results<A> results(analysis, function, analysis.bottom(function));
  auto& entry = results.block_entry_;
  entry.assign(body.cfg.node_count(), results.bottom_);
  std::vector<bool> queued(body.cfg.node_count());

  std::deque<BasicBlockIdx> queue;
  for (std::size_t i = 0; i < body.block_order.size(); ++i) {
    BasicBlockIdx b = body.block_order[forward ? i : body.block_order.size() - 1 - i];
    queue.push_back(b);
    queued[b] = true;
  }
  while (!queue.empty()) {
    BasicBlockIdx b = queue.front();
    queue.pop_front();
    queued[b] = false;
    typename A::Domain state = entry[b];
    for (std::uint64_t k = 0; k < results.size(b); ++k) {
      if (k > 0) results.join_bottom(state);
      results.transfer(state, results.location(b, k));
    }
    auto propagate = [&](BasicBlockIdx next) {
      body.locations->index(results.location(next, 0));
      if (next == b && results.size(b) == 1) return; // its own neighbour: nothing to join
      if (join(entry[next], state) && !queued[next]) {
        queued[next] = true;
        queue.push_back(next);
      }
    };
    if (forward)
      body.cfg.for_each_successor(b, propagate);
    else
      body.cfg.for_each_predecessor(b, propagate);
  }
  return results;
}

} // namespace orvel::bc::dataflow
