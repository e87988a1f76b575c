// The pipeline: read, parse, type-check, lower, [dump], taint check,
// optimise, [dump]. Each stage's failure ends the run; reports after reading
// carry the named source.
#include "driver/pipeline.h"

#include <fmt/ostream.h>

#include "ast/parse.h"
#include "ast/print.h"
#include "bc/analyze.h"
#include "bc/dump.h"
#include "bc/lower.h"
#include "bc/optimize.h"
#include "bc/print.h"
#include "tir/print.h"
#include "tir/tcx.h"
#include "utils/log.h"

namespace orvel::driver {
namespace {

std::unexpected<diag::Report> with_source(ast::Input&& input, diag::Report report) {
  report.source = std::move(input).into_named_source();
  return std::unexpected(std::move(report));
}

// An I/O error of a dump as a report: its debug text, no labels.
diag::Report dump_report(const utils::IoError& error) {
  return {error.debug(), {}, {}};
}

} // namespace

std::expected<void, diag::Report> run(Args args) {
  auto input = ast::read(args.file);
  if (!input) return std::unexpected(std::move(input.error()));
  auto ast = ast::parse(*input);
  if (!ast) return with_source(std::move(*input), std::move(ast.error()));
  ORVEL_LOG("orvel", Debug, "AST:\n{}", fmt::streamed(ast->program));

  auto checked = tir::typecheck(*ast);
  if (!checked) return with_source(std::move(*input), std::move(checked.error()));
  auto& [tcx, typed] = *checked;
  ORVEL_LOG("orvel", Debug, "TIR:\n{}", fmt::streamed(typed));

  bc::Program program = bc::lower(tcx, std::move(typed));
  ORVEL_LOG("orvel", Debug, "Initial BC:\n{}", fmt::streamed(program));
  if (args.dump_ir)
    if (auto dumped = bc::dump_ir(program, args.file, "bc-unopt"); !dumped)
      return with_source(std::move(*input), dump_report(dumped.error()));

  if (auto analyzed = bc::analyze(tcx, program); !analyzed)
    return with_source(std::move(*input), std::move(analyzed.error()));
  bc::optimize(tcx, program, args.opt_level);
  ORVEL_LOG("orvel", Debug, "Optimized BC:\n{}", fmt::streamed(program));
  if (args.dump_ir)
    if (auto dumped = bc::dump_ir(program, args.file, "bc-opt"); !dumped)
      return with_source(std::move(*input), dump_report(dumped.error()));
  return {};
}

} // namespace orvel::driver
