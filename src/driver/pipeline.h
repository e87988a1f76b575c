// One run of the compiler: the fixed pipeline from the source file to the
// program's result, stopping at the first failure.
#pragma once

#include <expected>

#include "diag/report.h"
#include "driver/args.h"

namespace orvel::driver {

// Every failure is one report; once the file is read, it carries the source.
std::expected<void, diag::Report> run(Args args);

} // namespace orvel::driver
