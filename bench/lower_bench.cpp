// Lowers a program of 20 000 functions with one worker and with every core,
// then writes its dump; prints the times and the speedup.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <thread>

#include <tbb/task_arena.h>

#include "bc/dump.h"
#include "bc/lower.h"
#include "tir_builder.h"

using namespace orvel;
using namespace orvel::bc::test;

namespace {

// A function of a loop with a conditional break and some arithmetic on a
// tuple and an array, about 60 expressions.
tir::Function make_function(int n) {
  // The three types repeat throughout: int, an array of int, and a tuple of an int and such an
  // array, which is what `p` holds.
  Type int_t = Type::int_(), ints = Type::array(int_t), pair = Type::tuple({int_t, ints});
  // Each call builds `v := v * 3 + p.1[i]`, which reads the tuple's array field at the index held
  // in `i`.
  auto step = [&](const char* v) {
    return assign(var(v, int_t),
                  binop(ast::Binop::Add, binop(ast::Binop::Mul, var(v, int_t), int_(3), int_t),
                        index(project(var("p", pair), 1, ints), var("i", int_t), int_t), int_t));
  };
  // The body is `let p = (n, array) in let a = 0 in loop { if i >= 8 break; three steps on a; one
  // step on i }; if a < 0 return 0; a + p.0`. Using n in both the tuple and the name makes the 20
  // 000 functions differ from one another.
  tir::Expr body =
      let("p", tuple(list(int_(n), make({x::ArrayCopy{box(int_(1)), box(int_(8))}}, ints)), pair),
          let("a", int_(0),
              seq(loop(seq(if_(binop(ast::Binop::Ge, var("i", int_t), int_(8), Type::bool_()),
                               brk(), unit_value()),
                           seq(step("a"), seq(step("a"), seq(step("a"), step("i")))))),
                  seq(if_(binop(ast::Binop::Lt, var("a", int_t), int_(0), Type::bool_()),
                          ret(int_(0)), unit_value()),
                      binop(ast::Binop::Add, var("a", int_t), project(var("p", pair), 0, int_t),
                            int_t)))));
  // For n = 42 this gives "f42", so each function's name is unique.
  std::string name = "f";
  name += std::to_string(n);
  return func(name.c_str(), {{"i", int_t}}, int_t, std::move(body));
}

// The program is rebuilt for every measurement because `bc::lower` takes it by move.
tir::Program make_program() {
  tir::Program program;
  for (int n = 0; n < 20000; ++n)
    program.functions.push_back(make_function(n));
  return program;
}

// Uses wall-clock time rather than thread CPU time, because the work of several threads has to be
// measured as one span.
double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Building the program and clearing `out` happen before the clock starts. Any TBB parallel work
// that `bc::lower` runs inside the arena is limited to `workers` threads.
double time_lowering(const tir::Tcx& tcx, int workers, bc::Program& out) {
  tir::Program program = make_program();
  out = {}; // not timed: dropping the previous result
  tbb::task_arena arena(workers);
  auto start = std::chrono::steady_clock::now();
  arena.execute([&] { out = bc::lower(tcx, std::move(program)); });
  return seconds_since(start);
}

} // namespace

int main(int argc, char** argv) {
  bool lower_only = argc > 1 && std::string_view(argv[1]) == "--lower-only";
  tir::Tcx tcx;
  int cores = static_cast<int>(std::thread::hardware_concurrency());
  bc::Program lowered;
  time_lowering(tcx, cores, lowered); // warm the interners and the pool
  // 1e9 is larger than any real time, so the first round always replaces it.
  double best_one = 1e9, best_all = 1e9;
  for (int round = 0; round < 3; ++round) {
    best_one = std::min(best_one, time_lowering(tcx, 1, lowered));
    best_all = std::min(best_all, time_lowering(tcx, cores, lowered));
  }
  // For example, 2.0 s with one worker and 0.4 s with 8 workers prints speedup 5.00 and 0.62 x
  // cores.
  std::printf(
      "lower 20000 functions: 1 worker %.3f s, %d workers %.3f s, speedup %.2f (%.2f x cores)\n",
      best_one, cores, best_all, best_one / best_all, best_one / best_all / cores);
  if (lower_only) return 0;
  auto start = std::chrono::steady_clock::now();
  // Dumps the result of the last all-core round. The file-size call below looks for the file at
  // bench.bc-unopt.json.
  auto dumped = bc::dump_ir(lowered, "bench.src", "bc-unopt");
  double dump = seconds_since(start);
  auto size = std::filesystem::file_size("bench.bc-unopt.json");
  std::filesystem::remove("bench.bc-unopt.json");
  std::printf("dump: %.3f s, %.1f MB%s\n", dump, size / 1e6, dumped ? "" : " (failed)");
}
