// Orvel source compiled to optimised bytecode, for the runtime's tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "ast/parse.h"
#include "bc/analyze.h"
#include "bc/lower.h"
#include "bc/optimize.h"
#include "tir/tcx.h"

namespace orvel::rt::testing {

// Runs parse, typecheck, lower, analyze and then optimize at `level` on the source, named
// test.orv. If any stage fails, it records a gtest failure with that stage's message and aborts
// the process, so a caller that gets a return value always has a program that passed analysis.
inline std::pair<tir::Tcx, bc::Program> compile(const std::string& source,
                                                bc::OptLevel level = bc::OptLevel::O0) {
  auto ast = ast::parse(ast::Input{source, "test.orv"});
  if (!ast) {
    ADD_FAILURE() << ast.error().message;
    std::abort();
  }
  auto checked = tir::typecheck(*ast);
  if (!checked) {
    ADD_FAILURE() << checked.error().message;
    std::abort();
  }
  auto& [tcx, typed] = *checked;
  bc::Program program = bc::lower(tcx, std::move(typed));
  if (auto analyzed = bc::analyze(tcx, program); !analyzed) {
    ADD_FAILURE() << analyzed.error().message;
    std::abort();
  }
  // Optimisation runs only on a program that analysis accepted.
  bc::optimize(tcx, program, level);
  return {std::move(tcx), std::move(program)};
}

} // namespace orvel::rt::testing
