// Writes a generated program as Orvel text: one let or statement a line, so
// that the reducer can delete lines; every operand that is not a name or a
// non-negative literal is parenthesised.
#pragma once
#include <string>

#include "program.h"

namespace difftest {

std::string print_program(const Program& program);

} // namespace difftest
