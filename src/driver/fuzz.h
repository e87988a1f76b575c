// The fuzzer: runs the program's `main` twice in the interpreter and reports
// for each run whether it reached locations no earlier successful run had.
#pragma once

#include <expected>
#include <unordered_map>

#include "bc/types.h"
#include "rt/runtime.h"
#include "tir/tcx.h"
#include "utils/bit_set.h"
#include "utils/error.h"
#include "utils/symbol.h"

namespace orvel::driver {

enum class FuzzOutcome { Boring, NewCoverage, Panic };

// "Boring", "NewCoverage", "Panic".
const char* debug(FuzzOutcome outcome);

struct Fuzzer {
  rt::Runtime runtime;
  // Per function, the locations covered by successful runs so far.
  std::unordered_map<Symbol, utils::BitSet> coverage;

  // Runs `main` once; an error only when `main` cannot be looked up.
  std::expected<FuzzOutcome, Error> test_input();
};

// Runs `main` twice, printing each run's outcome on a line of its own.
std::expected<void, Error> fuzz(tir::Tcx tcx, bc::Program program);

} // namespace orvel::driver
