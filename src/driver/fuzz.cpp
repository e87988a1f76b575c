/*
 * Runs the program's `main` in the interpreter, with the JIT disabled, and compares each run's
 * per-function location coverage against what earlier successful runs have gathered. `fuzz` gives
 * each function an empty bit set with one bit per location of its body, registers the program and
 * moves the runtime and those sets into a `Fuzzer`. It then calls `test_input` twice and prints
 * each outcome. `test_input` merges the runtime's coverage into the gathered sets and then clears
 * the runtime's copy, so each run is judged only on its own locations.
 */
#include "driver/fuzz.h"

#include <string>

#include "interp/interp.h"
#include "stdlib/host.h"

namespace orvel::driver {

const char* debug(FuzzOutcome outcome) {
  switch (outcome) {
  case FuzzOutcome::Boring: return "Boring";
  case FuzzOutcome::NewCoverage: return "NewCoverage";
  case FuzzOutcome::Panic: return "Panic";
  }
  // Reached only for a value outside the three enumerators.
  return "";
}

std::expected<FuzzOutcome, Error> Fuzzer::test_input() {
  auto main = runtime.function(Symbol::main());
  if (!main) return std::unexpected(main.error());
  // A call that fails is reported as Panic and returns before any merging, so a panicking run adds
  // nothing to `coverage`.
  if (!runtime.call_toplevel(*main, {})) return FuzzOutcome::Panic;
  auto metrics = runtime.metrics_mut();
  bool grown = false;
  // Only functions present in both maps are merged; `grown` ends true when any `union_with` call
  // returns true.
  for (auto& [name, covered] : coverage) {
    auto run = metrics->coverage.find(name);
    if (run == metrics->coverage.end()) continue;
    grown |= covered.union_with(run->second);
  }
  // Emptied after merging, so the next run's metrics start with no locations set.
  for (auto& [name, run] : metrics->coverage)
    run.clear();
  return grown ? FuzzOutcome::NewCoverage : FuzzOutcome::Boring;
}

std::expected<void, Error> fuzz(tir::Tcx tcx, bc::Program program) {
  std::unordered_map<Symbol, utils::BitSet> coverage;
  for (const auto& function : program.functions)
    coverage.insert_or_assign(function.name, utils::BitSet(function.body.locations->size()));
  auto runtime = rt::Runtime::new_(std::move(tcx), /*disable_jit=*/true, rt::make_interpreter());
  if (!runtime) return std::unexpected(runtime.error());
  if (auto ok = runtime->register_(std::move(program)); !ok) return ok;
  Fuzzer fuzzer{std::move(*runtime), std::move(coverage)};
  for (int run = 0; run < 2; ++run) {
    auto outcome = fuzzer.test_input();
    if (!outcome) return std::unexpected(outcome.error());
    // A failed write becomes an `Error` carrying only the write error's text.
    if (auto written = stdlib::write_stdout(std::string(debug(*outcome)) + "\n"); !written)
      return std::unexpected(Error::make(written.error().text));
  }
  return {};
}

} // namespace orvel::driver
