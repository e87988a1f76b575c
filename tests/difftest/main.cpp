// difftest: differential testing of orvel on generated programs.
//   difftest run ORVEL ANNOTATE_JIT FIRST LAST [--jobs N] [--save DIR] [--reduce]
//                [--timeout SECONDS] [--gc-stress] [--avoid-known] [--fail-chance P]
//     generates the programs of seeds FIRST to LAST, runs each in every
//     configuration and reports every program on which they disagree, fail
//     abnormally or differ from the model; exit status 1 if there is one.
//   difftest print SEED [--avoid-known] [--fail-chance P]
//     writes the program of SEED, and the model's output on standard error.
//   difftest check ORVEL ANNOTATE_JIT FILE
//     runs FILE in every configuration and prints the verdict.
//   difftest reduce ORVEL ANNOTATE_JIT FILE OUT [SECONDS]
//     writes to OUT the smallest program found that fails like FILE, by
//     deleting lines.
//   difftest shrink ORVEL ANNOTATE_JIT SEED OUT [SECONDS] [--avoid-known] [--fail-chance P]
//     writes to OUT the smallest program found that fails like the program
//     of SEED, by shrinking its tree.
// With --reduce, run shrinks every failing program it saves. The runs see
// ORVEL_GC_STRESS only with --gc-stress.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "generate.h"
#include "judge.h"
#include "model.h"
#include "print.h"
#include "reduce.h"
#include "shrink.h"

namespace fs = std::filesystem;
using namespace difftest;

namespace {

struct Args {
  std::vector<std::string> words;
  int jobs = 2;
  int timeout = 20; // seconds for one run of orvel
  bool gc_stress = false;
  fs::path save;
  bool reduce = false;
  GenOptions gen;
};

Args parse(int argc, char** argv) {
  Args args;
  for (int k = 1; k < argc; ++k) {
    std::string a = argv[k];
    if (a == "--jobs" && k + 1 < argc)
      args.jobs = std::atoi(argv[++k]);
    else if (a == "--timeout" && k + 1 < argc)
      args.timeout = std::atoi(argv[++k]);
    else if (a == "--save" && k + 1 < argc)
      args.save = argv[++k];
    else if (a == "--fail-chance" && k + 1 < argc)
      args.gen.fail_chance = std::atof(argv[++k]);
    else if (a == "--reduce")
      args.reduce = true;
    else if (a == "--avoid-known")
      args.gen.avoid_known = true;
    else if (a == "--gc-stress")
      args.gc_stress = true;
    else
      args.words.push_back(a);
  }
  return args;
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

fs::path scratch(const std::string& what) {
  fs::path dir = fs::temp_directory_path() / ("difftest-" + std::to_string(getpid()) + "-" + what);
  fs::create_directories(dir);
  return dir;
}

int run(const Args& args) {
  Tools tools{fs::absolute(args.words[1]), fs::absolute(args.words[2]), args.timeout,
              args.gc_stress};
  std::uint64_t first = std::stoull(args.words[3]), last = std::stoull(args.words[4]);
  std::atomic<std::uint64_t> next{first};
  std::atomic<int> ran{0}, skipped{0}, failed{0};
  std::mutex report;
  if (!args.save.empty()) fs::create_directories(args.save);
  auto worker = [&](int id) {
    fs::path work = scratch("w" + std::to_string(id));
    for (std::uint64_t seed; (seed = next++) <= last;) {
      Program program = generate(seed, args.gen);
      std::optional<Expected> expected = evaluate(program);
      if (!expected) {
        ++skipped;
        continue;
      }
      std::string source = print_program(program);
      Verdict v = judge(run_all(tools, source, work), &*expected);
      if (++ran % 100 == 0) {
        std::lock_guard lock(report);
        std::printf("%d programs ran\n", ran.load());
        std::fflush(stdout);
      }
      if (!v.failed) continue;
      ++failed;
      std::string name = "seed-" + std::to_string(seed);
      if (!args.save.empty()) {
        std::ofstream(args.save / (name + ".orv")) << "// " << v.summary << "\n" << source;
        if (args.reduce)
          std::ofstream(args.save / (name + ".reduced.orv"))
              << "// " << v.summary << "\n"
              << print_program(shrink(tools, std::move(program), work / "shrink", 300));
      }
      std::lock_guard lock(report);
      std::printf("seed %llu: %s\n", static_cast<unsigned long long>(seed), v.summary.c_str());
      std::fflush(stdout);
    }
    fs::remove_all(work);
  };
  std::vector<std::thread> threads;
  for (int j = 0; j < std::max(args.jobs, 1); ++j)
    threads.emplace_back(worker, j);
  for (std::thread& t : threads)
    t.join();
  std::printf("%d programs ran, %d skipped (too long for the model), %d failed\n", ran.load(),
              skipped.load(), failed.load());
  return failed ? 1 : 0;
}

int usage() {
  std::fprintf(stderr, "usage: difftest run|print|check|reduce ... (see main.cpp)\n");
  return 2;
}

} // namespace

int main(int argc, char** argv) {
  Args args = parse(argc, argv);
  const auto& w = args.words;
  if (w.empty()) return usage();
  if (w[0] == "run" && w.size() == 5) return run(args);
  if (w[0] == "print" && w.size() == 2) {
    Program program = generate(std::stoull(w[1]), args.gen);
    std::cout << print_program(program);
    std::optional<Expected> expected = evaluate(program);
    if (!expected)
      std::cerr << "(the model gives up: too long)\n";
    else
      std::cerr << expected->out << "[failure: " << expected->failure << "]\n";
    return 0;
  }
  if (w[0] == "check" && w.size() == 4) {
    fs::path work = scratch("check");
    Tools tools{fs::absolute(w[1]), fs::absolute(w[2])};
    std::vector<Outcome> outcomes = run_all(tools, slurp(w[3]), work);
    Verdict v = judge(outcomes, nullptr);
    for (std::size_t c = 0; c < outcomes.size(); ++c)
      std::printf("%-10s %s\n", configs()[c].name, v.classes[c].c_str());
    std::printf("%s\n", v.failed ? v.summary.c_str() : "agree");
    fs::remove_all(work);
    return v.failed ? 1 : 0;
  }
  if (w[0] == "reduce" && (w.size() == 5 || w.size() == 6)) {
    fs::path work = scratch("reduce");
    Tools tools{fs::absolute(w[1]), fs::absolute(w[2])};
    int seconds = w.size() == 6 ? std::stoi(w[5]) : 600;
    std::ofstream(w[4]) << reduce(tools, slurp(w[3]), work, seconds);
    fs::remove_all(work);
    return 0;
  }
  if (w[0] == "shrink" && (w.size() == 5 || w.size() == 6)) {
    fs::path work = scratch("shrink");
    Tools tools{fs::absolute(w[1]), fs::absolute(w[2])};
    int seconds = w.size() == 6 ? std::stoi(w[5]) : 600;
    Program program = shrink(tools, generate(std::stoull(w[3]), args.gen), work, seconds);
    std::ofstream(w[4]) << print_program(program);
    fs::remove_all(work);
    return 0;
  }
  return usage();
}
