// The interpreter of the internal code, and the calls between host and wasm.
//
// Wasm calling wasm pushes a frame and stays in the same dispatch loop; only
// calls to host functions recurse in C++.
#pragma once

#include "wasm/error.h"
#include "wasm/internal/code.h"
#include "wasm/internal/instance.h"
#include "wasm/value.h"

#include <expected>
#include <span>

namespace orvel::wasm {

class Store;

// The word that starts each internal instruction, by Code.
const int32_t* code_handlers();

// Calls `func` from the host with arguments already checked against its type;
// `results` holds one value per result of the type.
std::expected<void, Error> invoke(Store& store, FuncInst* func, std::span<const Val> args,
                                  std::span<Val> results);

} // namespace orvel::wasm
