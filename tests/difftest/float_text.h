// The shortest decimal text that reads back as the same 32-bit float, in
// positional form without an exponent: 1 gives "1", 0.5 "0.5", -0.0 "-0".
#pragma once
#include <string>

namespace difftest {

std::string float_text(float x);

} // namespace difftest
