// Bytecode lowered from Orvel source text, for tests of the passes, the
// analyses and the runtime on programs as the front end and lowering produce
// them.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ast/parse.h"
#include "bc/analyze.h"
#include "bc/lower.h"
#include "bc/optimize.h"
#include "tir/tcx.h"

namespace orvel::bc::testing {

struct Compiled {
  tir::Tcx tcx;
  Program program;
};

// Parses, checks and lowers `source`; a failure fails the test.
inline std::optional<Compiled> compile(std::string source) {
  ast::Input input{std::move(source), "test.orv"};
  auto ast = ast::parse(input);
  if (!ast) {
    ADD_FAILURE() << ast.error().message << " in\n" << input.text;
    return std::nullopt;
  }
  auto checked = tir::typecheck(*ast);
  if (!checked) {
    ADD_FAILURE() << checked.error().message << " in\n" << input.text;
    return std::nullopt;
  }
  auto& [tcx, typed] = *checked;
  Program program = lower(tcx, std::move(typed));
  return Compiled{std::move(tcx), std::move(program)};
}

// `compile`, then the taint check and the optimiser at `level`, as the driver
// runs them.
inline std::optional<Compiled> compile_optimized(std::string source, OptLevel level) {
  auto compiled = compile(std::move(source));
  if (!compiled) return std::nullopt;
  if (auto analyzed = analyze(compiled->tcx, compiled->program); !analyzed) {
    ADD_FAILURE() << analyzed.error().message;
    return std::nullopt;
  }
  optimize(compiled->tcx, compiled->program, level);
  return compiled;
}

} // namespace orvel::bc::testing
