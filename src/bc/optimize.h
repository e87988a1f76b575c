// The optimiser: at level "1", constant propagation, dead-code removal and
// escape analysis run on each function, repeated until an iteration in which
// none of them changes it.
#pragma once

#include <vector>

#include "bc/opt_level.h"
#include "bc/types.h"
#include "tir/tcx.h"

namespace orvel::bc {

// A pass reports whether it changed the function.
using Pass = bool (*)(const tir::Tcx&, Function&);

// const_prop, dead_code, escape_analysis.
std::vector<Pass> function_passes();

// Runs `passes` over `function` until an iteration changes nothing; returns
// the number of iterations.
std::size_t optimize_function(const tir::Tcx& tcx, Function& function,
                              const std::vector<Pass>& passes);

void optimize(const tir::Tcx& tcx, Program& program, OptLevel level);

} // namespace orvel::bc
