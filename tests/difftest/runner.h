// Runs one Orvel source file with the orvel binary in every configuration:
// interpreted, tiered, and with every function annotated "jit", each at -O0
// and -O1. The file is prog.orv in the working directory of the run, so
// "args" gives the list holding the one text prog.orv.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace difftest {

struct Tools {
  std::filesystem::path orvel;
  std::filesystem::path annotate_jit;
  int timeout_seconds = 20;
  bool gc_stress = false; // the collector runs before every allocation
};

struct Outcome {
  int status = 0; // the exit status; 128 + the signal for a signal, -1 for a timeout
  std::string out;
  std::string err;
};

struct Config {
  const char* name;
  std::vector<std::string> options;
  bool annotated; // run on the copy annotated "jit" everywhere
};

const std::vector<Config>& configs();

// Writes `source` and its copy annotated "jit" into `work`, a directory of
// the caller's, for run_config.
void prepare(const Tools& tools, const std::string& source, const std::filesystem::path& work);
// The outcome of the prepared program in configuration `index` of configs().
Outcome run_config(const Tools& tools, const std::filesystem::path& work, std::size_t index);
// The outcome of `source` in each configuration of configs(), in order.
std::vector<Outcome> run_all(const Tools& tools, const std::string& source,
                             const std::filesystem::path& work);

} // namespace difftest
