// Generates a random well-typed program from a seed: structs, interfaces
// with impls, functions called often enough to be compiled, closures, loops,
// arrays, tuples, strings, every deterministic standard-library function and,
// now and then, an operation that fails.
#pragma once
#include <cstdint>

#include "program.h"

namespace difftest {

struct GenOptions {
  // How likely an operation that can fail is written so that it may fail.
  double fail_chance = 0.02;
  // Keep away from shapes of faults already known and being mended:
  // comparison of closures, divisions, indexes and copy counts that may
  // fail, indexes into empty arrays, and -0.0 literals.
  bool avoid_known = false;
};

Program generate(std::uint64_t seed, const GenOptions& options);

} // namespace difftest
