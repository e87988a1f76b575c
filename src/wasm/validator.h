// Validation of function bodies: operand-stack typing with subtyping, block
// types, branch depths, local and function indices, declared function
// references, memory use. Produces the instruction list of module.h.
#pragma once

#include "wasm/module.h"
#include "wasm/reader.h"

#include <vector>

namespace orvel::wasm {

// The most locals, parameters included, that a function may declare.
inline constexpr uint32_t kMaxFunctionLocals = 50000;

// Validates the body of function `index` (locals and code, as `body` holds
// them) against the module decoded so far and fills `func.locals`,
// `func.code` and `func.max_height`. `declared` tells which functions a
// ref.func may name. A failure is recorded in `body`'s error.
void validate_body(const Module& module, const std::vector<bool>& declared, uint32_t index,
                   Reader body, Function& func);

} // namespace orvel::wasm
