// Times the taint check and the level-1 optimiser on one program, in
// processor time; parsing, type checking and lowering are not timed.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <time.h>

#include "ast/parse.h"
#include "bc/analyze.h"
#include "bc/lower.h"
#include "bc/optimize.h"
#include "tir/tcx.h"

namespace orvel::bench {

struct Times {
  double taint = 0, optimize = 0;
};

// The processor time of the calling thread, which other work on a shared
// machine does not inflate.
inline double thread_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The best of three runs of each stage.
inline Times check_and_optimise(const std::string& source) {
  Times best{1e9, 1e9};
  for (int round = 0; round < 3; ++round) {
    ast::Input input{source, "bench.orv"};
    auto ast = ast::parse(input);
    auto checked = ast ? tir::typecheck(*ast) : std::unexpected(ast.error());
    if (!checked) {
      std::printf("error: %s\n", checked.error().message.c_str());
      return best;
    }
    auto& [tcx, typed] = *checked;
    bc::Program program = bc::lower(tcx, std::move(typed));
    double start = thread_seconds();
    auto analyzed = bc::analyze(tcx, program);
    best.taint = std::min(best.taint, thread_seconds() - start);
    start = thread_seconds();
    bc::optimize(tcx, program, bc::OptLevel::O1);
    best.optimize = std::min(best.optimize, thread_seconds() - start);
  }
  return best;
}

} // namespace orvel::bench
