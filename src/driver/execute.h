// The last stage of the pipeline: run the optimised program's `main`, or fuzz
// it, on a runtime made from the type context.
#pragma once

#include <expected>

#include "bc/types.h"
#include "driver/args.h"
#include "tir/tcx.h"
#include "utils/error.h"

namespace orvel::driver {

std::expected<void, Error> execute(Mode mode, tir::Tcx tcx, bc::Program program, bool disable_jit);

} // namespace orvel::driver
