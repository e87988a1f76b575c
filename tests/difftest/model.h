// The model evaluator: runs a generated program on its own small semantics
// (32-bit wrapping integers, 32-bit floats, arrays, tuples and structs by
// reference, closures holding their own copies of the captured variables)
// and gives the output and the kind of failure every configuration of
// orvel must produce.
#pragma once
#include <optional>
#include <string>

#include "program.h"

namespace difftest {

struct Expected {
  std::string out;
  std::string failure; // empty, or the kind (see outcome.h)
};

// Nothing when the program runs too long or prints too much to be useful.
std::optional<Expected> evaluate(const Program& program);

} // namespace difftest
