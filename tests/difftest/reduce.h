// Shrinks a failing program while it fails the same way (the same
// configurations disagree with the same statuses and failure kinds): deletes
// runs of lines, halving their length down to single lines, until no
// deletion keeps the fault or the time is up.
#pragma once
#include <filesystem>
#include <string>

#include "runner.h"

namespace difftest {

std::string reduce(const Tools& tools, const std::string& source, const std::filesystem::path& work,
                   int seconds);

} // namespace difftest
