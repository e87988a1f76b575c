// Times parsing and type checking of one Orvel program side by side, best of
// several runs each, and reports the process's peak memory after each phase.
// The program is a file, or with "small:N" N small generated functions, each
// calling the one before it and holding a lambda.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "ast/parse.h"
#include "timing.h"
#include "tir/tcx.h"
#include "utils/large_stack.h"

namespace {

std::string small_functions(int n) {
  std::string out = "fn g0(a: int) -> int { a }\n";
  for (int i = 1; i < n; ++i)
    out += fmt::format("fn g{}(a: int) -> int {{\n  let k = \\(x: int) -> int. x * a in\n"
                       "  g{}(k(a)) + 1\n}}\n",
                       i, i - 1);
  return out;
}

} // namespace

using orvel::bench::best_seconds;

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s FILE.orv|small:N [RUNS]\n", argv[0]);
    return 2;
  }
  int runs = argc == 3 ? std::atoi(argv[2]) : 5;
  std::string source = argv[1];
  orvel::ast::Input input;
  if (source.starts_with("small:")) {
    input = {small_functions(std::atoi(source.c_str() + 6)), "small.orv"};
  } else {
    auto read = orvel::ast::read(source);
    if (!read) {
      std::fprintf(stderr, "%s\n", read.error().message.c_str());
      return 1;
    }
    input = std::move(*read);
  }
  orvel::utils::run_with_large_stack([&] {
    // Each run's result is freed before the next run starts, outside the timing.
    std::optional<orvel::ast::Ast> ast;
    double parse = best_seconds(
        runs,
        [&] {
          auto parsed = orvel::ast::parse(input);
          if (!parsed) std::abort();
          ast = std::move(*parsed);
        },
        [&] { ast.reset(); });
    double parse_peak = orvel::bench::peak_megabytes();
    std::optional<std::pair<orvel::tir::Tcx, orvel::tir::Program>> typed;
    double check = best_seconds(
        runs,
        [&] {
          auto checked = orvel::tir::typecheck(*ast);
          if (!checked) {
            std::fprintf(stderr, "type error: %s\n", checked.error().message.c_str());
            std::exit(1);
          }
          typed = std::move(*checked);
        },
        [&] { typed.reset(); });
    std::size_t functions = typed->second.functions.size();
    double check_peak = orvel::bench::peak_megabytes();
    std::printf("%.1f MB, %zu typed functions\n",
                static_cast<double>(input.text.size()) / (1 << 20), functions);
    std::printf("parse:      %8.1f ms   peak %7.1f MB\n", parse * 1e3, parse_peak);
    std::printf("typecheck:  %8.1f ms   peak %7.1f MB   %.2f x parse\n", check * 1e3, check_peak,
                check / parse);
  });
  return 0;
}
