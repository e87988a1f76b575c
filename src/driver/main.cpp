// The entry point: logging, the command line, the pipeline on a large stack,
// and the exit status (0 success or help, 1 a reported error, memory or a
// thread that cannot be had, or standard output that cannot be written, 2 a
// usage error).
#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <system_error>

#include "diag/report.h"
#include "driver/args.h"
#include "driver/pipeline.h"
#include "stdlib/host.h"
#include "utils/large_stack.h"
#include "utils/log.h"
#include "utils/panic.h"

namespace {

// Runs the pipeline on the large stack; an exception is carried back out.
std::expected<void, orvel::diag::Report> run_on_large_stack(orvel::driver::Args args) {
  std::optional<std::expected<void, orvel::diag::Report>> result;
  std::exception_ptr failure;
  orvel::utils::run_with_large_stack([&] {
    try {
      result = orvel::driver::run(std::move(args));
    } catch (...) {
      failure = std::current_exception();
    }
  });
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

// Reports `report` on standard error: status 1.
int fail(const orvel::diag::Report& report) {
  std::string text =
      "Error: " + orvel::diag::render(report, orvel::diag::RenderOptions::from_environment()) +
      "\n";
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stderr);
  return 1;
}

// `status`, unless what standard output still holds cannot be written.
int flushed(int status) {
  if (auto ok = orvel::stdlib::flush_stdout(); !ok) return fail({ok.error().text, {}, {}});
  return status;
}

int run_main(int argc, char** argv) {
  orvel::log::init_from_environment();
  auto args = orvel::driver::Args::parse(argc, argv);
  if (!args) return flushed(args.error());
  orvel::stdlib::set_process_args({argv, argv + argc});
  auto result = run_on_large_stack(std::move(*args));
  if (!result) return fail(result.error());
  return flushed(0);
}

} // namespace

int main(int argc, char** argv) {
  try {
    return run_main(argc, argv);
  } catch (const std::bad_alloc&) {
    return fail({"out of memory", {}, {}});
  } catch (const std::system_error& error) {
    return fail({error.what(), {}, {}});
  } catch (const std::exception& error) {
    orvel::panic(std::string("internal error: ") + error.what());
  } catch (...) {
    orvel::panic("internal error: unknown exception");
  }
}
