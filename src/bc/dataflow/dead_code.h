// Dead-code removal: a backward liveness analysis over the locals, then every
// statement that only stores into a local nothing reads afterwards is
// deleted. What can fail is always kept (calls, method calls, divisions and
// remainders, arrays of a computed length, reads through an array index);
// terminators and the graph never change.
#pragma once

#include "bc/dataflow/framework.h"
#include "bc/types.h"
#include "tir/tcx.h"
#include "utils/shared_bit_set.h"

namespace orvel::bc::dataflow {

struct LivenessAnalysis {
  using Domain = utils::SharedBitSet; // the live locals; block states share words
  static constexpr Direction direction = Direction::Backward;

  Domain bottom(const Function& function) const;
  void handle_statement(Domain& live, const Statement& statement, Location location) const;
  void handle_terminator(Domain& live, const Terminator& terminator, Location location) const;
  void join_bottom(Domain&) const {} // the bottom is empty
};

// Whether any statement was removed.
bool dead_code(const tir::Tcx& tcx, Function& function);

} // namespace orvel::bc::dataflow
