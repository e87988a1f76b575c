// Lowering from the typed IR (after desugaring and closure conversion: no
// lambdas, no while loops, every if has an else) into bytecode.
#pragma once

#include "bc/types.h"
#include "tir/tcx.h"
#include "tir/types.h"

namespace orvel::bc {

// Lowers every function on the worker pool; the results keep the input order.
Program lower(const tir::Tcx& tcx, tir::Program program);

// The per-function job.
Function lower_function(const tir::Tcx& tcx, tir::Function function);

} // namespace orvel::bc
