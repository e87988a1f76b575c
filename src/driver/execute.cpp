/*
 * Runs a program or fuzzes it. A run builds a runtime, registers the program, looks up `main` and
 * calls it with no arguments, returning the first step's error that fails.
 */
#include "driver/execute.h"

#include "driver/fuzz.h"
#include "interp/interp.h"
#include "rt/runtime.h"

namespace orvel::driver {

std::expected<void, Error> execute(Mode mode, tir::Tcx tcx, bc::Program program, bool disable_jit) {
  if (mode == Mode::Fuzz) return fuzz(std::move(tcx), std::move(program));
  // A run reads no coverage: only the fuzzer does.
  auto runtime =
      rt::Runtime::new_(std::move(tcx), disable_jit, rt::make_interpreter(rt::Coverage::Skipped));
  if (!runtime) return std::unexpected(runtime.error());
  if (auto ok = runtime->register_(std::move(program)); !ok) return ok;
  auto main = runtime->function(Symbol::main());
  if (!main) return std::unexpected(main.error());
  // The call's result value is dropped; only its failure matters here.
  if (auto result = runtime->call_toplevel(*main, {}); !result)
    return std::unexpected(result.error());
  return {};
}

} // namespace orvel::driver
