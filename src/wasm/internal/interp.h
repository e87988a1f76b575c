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

// Whether reference `p` passes HeapTest `test`, with pool entry `entry` of
// `cm` the type of an exact test.
bool passes(void* p, int32_t test, const CompiledModule& cm, int32_t entry);

// A host function called by wasm code of instance `caller`: arguments and
// results in the frame at `frame`.
std::expected<void, Error> call_host_from(Store& store, FuncInst* f, InstanceData* caller,
                                          Slot* frame);

// Runs defined function `func` interpreted on the frame at `fp`, the top of
// the store's value stack, where its arguments are and its results go; the
// caller counted the activation.
std::expected<void, Error> interpret(Store& store, FuncInst* func, Slot* fp);

// Calls `func` from the host with arguments already checked against its type;
// `results` holds one value per result of the type.
std::expected<void, Error> invoke(Store& store, FuncInst* func, std::span<const Val> args,
                                  std::span<Val> results);

} // namespace orvel::wasm
