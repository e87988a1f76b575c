// Dead-code removal: a backward liveness analysis over the locals, then every
// statement that only stores into a local nothing reads afterwards is
// deleted. Calls, method calls, divisions and reads through an array index
// are always kept; terminators and the graph never change.
#pragma once

#include "bc/dataflow/framework.h"
#include "bc/types.h"
#include "tir/tcx.h"
#include "utils/bit_set.h"

namespace orvel::bc::dataflow {

struct LivenessAnalysis {
  using Domain = utils::BitSet; // the live locals
  static constexpr Direction direction = Direction::Backward;

  Domain bottom(const Function& function) const;
  void handle_statement(Domain& live, const Statement& statement, Location location) const;
  void handle_terminator(Domain& live, const Terminator& terminator, Location location) const;
  void join_bottom(Domain&) const {} // the bottom is empty
};

// Whether any statement was removed.
bool dead_code(const tir::Tcx& tcx, Function& function);

} // namespace orvel::bc::dataflow
