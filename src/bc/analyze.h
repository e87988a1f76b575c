// The information-flow check on the whole lowered program, before
// optimisation.
#pragma once

#include <expected>

#include "bc/types.h"
#include "diag/report.h"
#include "tir/tcx.h"

namespace orvel::bc {

// An insecure flow becomes the report "insecure flow detected".
std::expected<void, diag::Report> analyze(const tir::Tcx& tcx, const Program& program);

} // namespace orvel::bc
