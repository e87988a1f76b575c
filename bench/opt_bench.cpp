// Taint-checks and optimises generated programs of n and 2n functions (a
// binary call tree under `main`), and chains of 15 and 30 functions each
// calling the next twice; prints the times and their ratios.
#include <cstdio>
#include <string>

#include "check_and_optimise.h"
#include "utils/large_stack.h"

using namespace orvel;

namespace {

// g{k} calls g{2k+1} and g{2k+2}; callees are defined before their callers.
std::string call_tree(int n) {
  std::string out = "#[secure] fn secret() -> int { 42 }\n";
  for (int k = n - 1; k >= 0; --k) {
    std::string calls = "i";
    if (2 * k + 2 < n)
      calls = "g" + std::to_string(2 * k + 1) + "(a) + g" + std::to_string(2 * k + 2) + "(i)";
    out += "fn g" + std::to_string(k) + "(i: int) -> int {\n" +
           "  let p = (i, [| 1; 8 |]) in\n"
           "  let a = 0 in\n"
           "  while a < 100 { a := a * 3 + p.1[i % 8]; a := a + 1 };\n"
           "  let r = " +
           calls +
           " in\n"
           "  if r < 0 { return 0 } else { () };\n"
           "  r + p.0\n}\n";
  }
  return out + "fn main() -> () { let s = secret() in println(int_to_string(g0(s))) }\n";
}

// c{k} calls c{k+1} twice.
std::string chain(int depth) {
  std::string out = "#[secure] fn secret() -> int { 42 }\n";
  out += "fn c" + std::to_string(depth - 1) + "(x: int) -> int { x }\n";
  for (int k = depth - 2; k >= 0; --k) {
    std::string next = "c" + std::to_string(k + 1);
    out +=
        "fn c" + std::to_string(k) + "(x: int) -> int { " + next + "(x) + " + next + "(x + 1) }\n";
  }
  return out + "fn main() -> () { println(int_to_string(c0(secret()))) }\n";
}

} // namespace

int main() {
  utils::run_with_large_stack([] {
    bench::Times small = bench::check_and_optimise(call_tree(10000)),
                 large = bench::check_and_optimise(call_tree(20000));
    std::printf("taint check: 10000 functions %.3f s, 20000 functions %.3f s, ratio %.2f\n",
                small.taint, large.taint, large.taint / small.taint);
    std::printf("optimise:    10000 functions %.3f s, 20000 functions %.3f s, ratio %.2f\n",
                small.optimize, large.optimize, large.optimize / small.optimize);
    bench::Times half = bench::check_and_optimise(chain(15)),
                 full = bench::check_and_optimise(chain(30));
    std::printf("taint check: chain of 15 %.4f s, chain of 30 %.4f s, ratio %.2f\n", half.taint,
                full.taint, full.taint / half.taint);
  });
}
