/*
 * Runs the taint checker over the whole program and passes on its failure as a diagnostic report.
 */
#include "bc/analyze.h"

#include "bc/taint/checker.h"

namespace orvel::bc {

std::expected<void, diag::Report> analyze(const tir::Tcx& tcx, const Program& program) {
  auto checked = taint::analyze(tcx, program);
  if (!checked) return std::unexpected(checked.error().report());
  return {};
}

} // namespace orvel::bc
