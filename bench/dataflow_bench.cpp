// Taint-checks and optimises one large `main` of each shape that stresses the
// dataflow analyses (many statements, nested ifs, a long expression, chained
// lets) at n and 2n, each in a process of its own; prints the times, their
// ratios and the peak memory. Long sequences and let chains are split into
// parenthesised groups of 100, and the expression stops at 10 000 terms, to
// stay within the parser's nesting limit.
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "check_and_optimise.h"
#include "timing.h"
#include "utils/large_stack.h"

using namespace orvel;

namespace {

const std::string prelude = "#[secure] fn secret() -> int { 42 }\nfn main() -> () {\n";

// n calls of "println", in groups of 100.
std::string statements(int n) {
  std::string out = prelude;
  for (int g = 0; g < n / 100; ++g) {
    out += "  (";
    for (int i = 0; i < 100; ++i)
      out += std::string(i ? "; " : "") + "println(\"x\")";
    out += ");\n";
  }
  return out + "  ()\n}\n";
}

// n ifs, each in the then-branch of the one before.
std::string nested_ifs(int n) {
  std::string out = prelude + "  let c = secret() in\n";
  for (int i = 0; i < n; ++i)
    out += "  if c > " + std::to_string(i) + " {\n";
  out += "  c := 0\n";
  for (int i = 0; i < n; ++i)
    out += "  } else { () }\n";
  return out + "  ; println(\"done\")\n}\n";
}

// One sum of n terms.
std::string long_expression(int n) {
  std::string out = prelude + "  let c = 1 in\n  println(int_to_string(c";
  for (int i = 1; i < n; ++i)
    out += " + c";
  return out + "))\n}\n";
}

// n lets, each from the one before, in groups of 100.
std::string chained_lets(int n) {
  std::string out = prelude + "  let x = 0 in\n";
  for (int g = 0; g < n / 100; ++g) {
    out += "  let x = (let y = x + 1 in";
    for (int i = 1; i < 100; ++i)
      out += " let y = y + 1 in";
    out += " y) in\n";
  }
  return out + "  println(int_to_string(x))\n}\n";
}

// Measures in a child process, so that the peak memory is this case's own.
void report(const char* name, std::string (*make)(int), int n) {
  bench::Times at[2];
  for (int k = 0; k < 2; ++k) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return;
    std::fflush(stdout); // or the child prints it again
    pid_t child = fork();
    if (child == 0) {
      close(pipe_fds[0]);
      double out[3];
      utils::run_with_large_stack([&] {
        bench::Times t = bench::check_and_optimise(make(n << k));
        out[0] = t.taint;
        out[1] = t.optimize;
        out[2] = bench::peak_megabytes();
      });
      std::fflush(stdout);
      if (write(pipe_fds[1], out, sizeof out) != sizeof out) _exit(1);
      _exit(0);
    }
    close(pipe_fds[1]);
    double in[3] = {0, 0, 0};
    if (read(pipe_fds[0], in, sizeof in) != sizeof in) std::printf("%s: child failed\n", name);
    close(pipe_fds[0]);
    waitpid(child, nullptr, 0);
    at[k] = {in[0], in[1]};
    std::printf("%-16s n=%-6d check %.3f s, optimise %.3f s, peak %.0f MB\n", name, n << k, in[0],
                in[1], in[2]);
  }
  std::printf("%-16s ratio 2n/n: check %.2f, optimise %.2f\n", name, at[1].taint / at[0].taint,
              at[1].optimize / at[0].optimize);
}

} // namespace

int main() {
  report("statements", statements, 10000);
  report("nested ifs", nested_ifs, 2000);
  report("expression", long_expression, 5000);
  report("chained lets", chained_lets, 10000);
}
