// The parsed command line.
#pragma once

#include <expected>
#include <filesystem>

#include "bc/opt_level.h"

namespace orvel::driver {

using bc::OptLevel;

enum class Mode { Exec, Fuzz };

struct Args {
  std::filesystem::path file;
  bc::OptLevel opt_level = bc::OptLevel::O0;
  bool disable_jit = false;
  bool dump_ir = false;
  Mode mode = Mode::Exec;

  // Parses the process's arguments (the first is the program's path). Help
  // and usage errors are printed here; the error value is then the exit
  // status: 0 after help, 2 after a usage error.
  static std::expected<Args, int> parse(int argc, const char* const* argv);
};

} // namespace orvel::driver
