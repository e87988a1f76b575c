// Compiles one bytecode function into a WebAssembly module of its own that
// imports every function the runtime knows, defines and exports the function
// under its name and exports its linear memory, which holds its string
// literals, as "memory".
#pragma once

#include <cstdint>
#include <expected>
#include <vector>

#include "bc/types.h"
#include "codegen/codegen_module.h"
#include "tir/tcx.h"

namespace orvel::rt {

// The module's bytes, or why the function has no translation (it then stays
// interpreted).
std::expected<std::vector<uint8_t>, std::string>
codegen(const tir::Tcx& tcx, const bc::Function& function, const ImportList& imports);

} // namespace orvel::rt
