/*
 * Runs the function passes repeatedly on each function of a program until they stop changing it,
 * and does nothing at level 0.
 */
#include "bc/optimize.h"

#include "bc/dataflow/const_prop.h"
#include "bc/dataflow/dead_code.h"
#include "bc/escape/escape.h"

namespace orvel::bc {

std::vector<Pass> function_passes() {
  return {dataflow::const_prop, dataflow::dead_code, escape::escape_analysis};
}

std::size_t optimize_function(const tir::Tcx& tcx, Function& function,
                              const std::vector<Pass>& passes) {
  std::size_t iterations = 0;
  for (bool changed = true; changed;) {
    changed = false;
    for (Pass pass : passes)
      changed |= pass(tcx, function);
    ++iterations;
  }
  return iterations;
}

void optimize(const tir::Tcx& tcx, Program& program, OptLevel level) {
  if (level == OptLevel::O0) return;
  for (Function& function : program.functions)
    optimize_function(tcx, function, function_passes());
}

} // namespace orvel::bc
