// The pipeline: read, parse, log the syntax tree. Each stage's failure ends
// the run; reports after reading carry the named source.
#include "driver/pipeline.h"

#include <fmt/ostream.h>

#include "ast/parse.h"
#include "ast/print.h"
#include "utils/log.h"

namespace orvel::driver {
namespace {

std::unexpected<diag::Report> with_source(ast::Input&& input, diag::Report report) {
  report.source = std::move(input).into_named_source();
  return std::unexpected(std::move(report));
}

} // namespace

std::expected<void, diag::Report> run(Args args) {
  auto input = ast::read(args.file);
  if (!input) return std::unexpected(std::move(input.error()));
  auto ast = ast::parse(*input);
  if (!ast) return with_source(std::move(*input), std::move(ast.error()));
  ORVEL_LOG("orvel", Debug, "AST:\n{}", fmt::streamed(ast->program));
  return {};
}

} // namespace orvel::driver
