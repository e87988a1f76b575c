// The internal code of a compiled function as text, one instruction a line:
// its word offset, its name and its operands (slots as sN, immediates as
// numbers, branch targets as the offset they go to, type pointers as the
// type's table id), for tests and debugging.
#pragma once

#include "wasm/internal/code.h"

#include <string>

namespace orvel::wasm {

std::string disassemble(const CompiledFunc& func, const CompiledModule& module);

} // namespace orvel::wasm
