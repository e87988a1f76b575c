// Translation of validated function bodies into the internal code (code.h):
// operand-stack positions become frame slots, local.get and constants are
// folded into the instructions that use them, branch targets are resolved
// and the values a branch carries are moved by explicit copies.
#pragma once

#include "wasm/internal/code.h"
#include "wasm/module.h"

namespace orvel::wasm {

// Translates every defined function of a validated module.
CompiledModule translate(const Module& module);

} // namespace orvel::wasm
