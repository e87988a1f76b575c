// Times lexing alone and lexing+parsing of one Orvel file, best of several
// runs, and reports the throughput and the process's peak memory. With RUNS
// 0 it only reads and parses the file once, to be timed as a whole process.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sys/resource.h>

#include "ast/lexer.h"
#include "ast/parse.h"

namespace {

using Clock = std::chrono::steady_clock;

// The shortest time of `work` over `runs` runs, each after an untimed `reset`.
template <typename Work, typename Reset = void (*)()>
double best_seconds(
    int runs, Work work, Reset reset = [] {}) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    reset();
    auto start = Clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s FILE.orv [RUNS]\n", argv[0]);
    return 2;
  }
  int runs = argc == 3 ? std::atoi(argv[2]) : 5;
  auto input = orvel::ast::read(argv[1]);
  if (!input) {
    std::fprintf(stderr, "%s\n", input.error().message.c_str());
    return 1;
  }
  if (runs == 0) return orvel::ast::parse(*input) ? 0 : 1;
  double megabytes = static_cast<double>(input->text.size()) / (1 << 20);

  std::size_t tokens = 0;
  double lex = best_seconds(runs, [&] {
    orvel::ast::Lexer lexer(input->text);
    tokens = 0;
    while (lexer.next().terminal < orvel::ast::Terminal::End)
      ++tokens;
  });
  // Each run's tree is freed before the next run starts, outside the timing.
  std::optional<orvel::ast::Ast> tree;
  double parse = best_seconds(
      runs,
      [&] {
        auto ast = orvel::ast::parse(*input);
        if (!ast) std::abort();
        tree = std::move(*ast);
      },
      [&] { tree.reset(); });
  std::size_t items = tree->program.items.size();
  double free = best_seconds(1, [&] { tree.reset(); });
  double read = best_seconds(runs, [&] {
    if (!orvel::ast::read(argv[1])) std::abort();
  });

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%.1f MB, %zu tokens, %zu items\n", megabytes, tokens, items);
  std::printf("read:        %7.1f ms  %7.1f MB/s (with the UTF-8 check)\n", read * 1e3,
              megabytes / read);
  std::printf("lex:         %7.1f ms  %7.1f MB/s\n", lex * 1e3, megabytes / lex);
  std::printf("lex+parse:   %7.1f ms  %7.1f MB/s\n", parse * 1e3, megabytes / parse);
  std::printf("free tree:   %7.1f ms\n", free * 1e3);
  std::printf("peak memory: %7.1f MB\n", static_cast<double>(usage.ru_maxrss) / 1024);
}
