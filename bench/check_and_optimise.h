// Times the taint check and the level-1 optimiser on one program; parsing,
// type checking and lowering are not timed.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "ast/parse.h"
#include "bc/analyze.h"
#include "bc/lower.h"
#include "bc/optimize.h"
#include "tir/tcx.h"

namespace orvel::bench {

struct Times {
  double taint = 0, optimize = 0;
};

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
    auto start = std::chrono::steady_clock::now();
    auto analyzed = bc::analyze(tcx, program);
    best.taint = std::min(best.taint, seconds_since(start));
    start = std::chrono::steady_clock::now();
    bc::optimize(tcx, program, bc::OptLevel::O1);
    best.optimize = std::min(best.optimize, seconds_since(start));
  }
  return best;
}

} // namespace orvel::bench
