/*
 * Runs the orvel binary as child processes for differential testing. prepare writes the source to
 * work/plain/prog.orv and spawns annotate_jit to write work/jit/prog.orv. run_config then runs one
 * configuration in the matching directory, and run_all does both for every configuration in order.
 * spawn starts each child with posix_spawn in a filtered environment, sends stdout and stderr into
 * files of the run directory, polls for exit under a timeout and reads the files back into an
 * Outcome.
 */
#include "runner.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace difftest {

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The environment of every run: ours without the variables that change
// orvel's output, with plain diagnostics.
std::vector<std::string> run_environment() {
  // The forced values come first and the loop drops any inherited copy of the same names, so each
  // appears once. ORVEL_GC_STRESS is removed here and added back by spawn only when
  // tools.gc_stress is set.
  std::vector<std::string> env{"NO_COLOR=1", "ORVEL_ASCII=1"};
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    if (name != "ORVEL_LOG" && name != "ORVEL_BACKTRACE" && name != "NO_COLOR" &&
        name != "ORVEL_ASCII" && name != "ORVEL_GC_STRESS")
      env.push_back(entry);
  }
  return env;
}

// Runs argv in `dir` with stdout and stderr into files there.
Outcome spawn(const std::vector<std::string>& argv, const fs::path& dir, const Tools& tools) {
  // Built on the first call and reused for every later run.
  static const std::vector<std::string> plain_env = run_environment();
  std::vector<std::string> env_text = plain_env;
  if (tools.gc_stress) env_text.push_back("ORVEL_GC_STRESS=1");
  fs::path out = dir / "stdout", err = dir / "stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // File actions run in order: the opens above use paths built from dir as given, and only then
  // does the child move into dir, where the relative prog.orv of run_config is found.
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  std::vector<char*> args, env;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : env_text)
    env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn takes args[0] as a path and does not search PATH.
  int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  // A child that could not be started gets status 127 and a message in err, and no output files
  // are read.
  if (spawned != 0) return {127, "", "difftest: cannot run " + argv[0] + "\n"};
  Outcome outcome;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(tools.timeout_seconds);
  int status = 0;
  for (;;) {
    // Polls every 2 ms without blocking so the deadline can be checked. A child still running
    // after tools.timeout_seconds is killed, reaped and given status -1.
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      outcome.status = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (outcome.status != -1)
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Output is read after a timeout too, so a killed run still carries what it wrote before.
  outcome.out = slurp(out);
  outcome.err = slurp(err);
  return outcome;
}

} // namespace

const std::vector<Config>& configs() {
  // Each has two words before the file, which is named by a relative path:
  // "args" gives every configuration the same list.
  static const std::vector<Config> all = {
      {"interp-O0", {"--disable-jit", "-O0"}, false},
      {"interp-O1", {"--disable-jit", "-O1"}, false},
      {"tiered-O0", {"-O", "0"}, false},
      {"tiered-O1", {"-O", "1"}, false},
      {"jit-O0", {"-O", "0"}, true},
      {"jit-O1", {"-O", "1"}, true},
  };
  return all;
}

namespace {

// Both copies are named prog.orv and differ only in directory, which is why one argv serves
// either.
fs::path source_path(const fs::path& work, bool annotated) {
  return work / (annotated ? "jit" : "plain") / "prog.orv";
}

} // namespace

void prepare(const Tools& tools, const std::string& source, const fs::path& work) {
  fs::create_directories(work / "plain");
  fs::create_directories(work / "jit");
  write_file(source_path(work, false), source);
  // The annotator runs with work as its working directory, so its own stdout and stderr files land
  // in work.
  spawn({tools.annotate_jit.string(), source_path(work, false).string(),
         source_path(work, true).string()},
        work, tools);
}

Outcome run_config(const Tools& tools, const fs::path& work, std::size_t index) {
  const Config& config = configs()[index];
  std::vector<std::string> argv{tools.orvel.string()};
  argv.insert(argv.end(), config.options.begin(), config.options.end());
  argv.push_back("prog.orv");
  // Configurations sharing a directory overwrite its stdout and stderr files, which is why each
  // outcome is read before the next run.
  return spawn(argv, source_path(work, config.annotated).parent_path(), tools);
}

std::vector<Outcome> run_all(const Tools& tools, const std::string& source, const fs::path& work) {
  prepare(tools, source, work);
  std::vector<Outcome> outcomes;
  for (std::size_t c = 0; c < configs().size(); ++c)
    outcomes.push_back(run_config(tools, work, c));
  return outcomes;
}

} // namespace difftest
