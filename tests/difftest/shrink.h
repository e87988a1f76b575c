// Shrinks a generated program that fails, on its tree: drops statements,
// lets and items, and replaces expressions by literals or by one of their
// parts, while it fails the same way (the configurations that differed
// still differ with the same statuses and failure kinds; a program on which
// every configuration agrees still differs from the model).
#pragma once
#include <filesystem>

#include "program.h"
#include "runner.h"

namespace difftest {

Program shrink(const Tools& tools, Program program, const std::filesystem::path& work, int seconds);

} // namespace difftest
