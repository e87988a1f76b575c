// Which functions of an instance run as native code, and their compilation.
#pragma once

#include "wasm/internal/instance.h"
#include "wasm/internal/native/abi.h"
#include "wasm/module.h"
#include "wasm/store.h"

#include <cstdint>

namespace orvel::wasm::native {

// The engine setting, from the environment variable ORVEL_ENGINE: "interp"
// runs every function in the interpreter, "native" compiles every function
// the native translation covers when its module is instantiated. Unset,
// empty or "default" (or another value, with a warning on stderr): the
// default policy, which compiles a function once it has used up its budget
// of interpreted work.
enum class Setting { Default, Interp, Native };
Setting setting();

// The interpreted work a function does before it is compiled: a call costs
// kCallCost, a loop back-edge 1, charged to the function that runs it.
inline constexpr int32_t kBudget = 1 << 20;
inline constexpr int32_t kCallCost = 2;
// The first compilation, which loads LLVM, waits until budgets have been used
// up this many times (a function starts a new one meanwhile), so that short
// runs never pay for it; it compiles every function that used one up. A
// budget used up in a loop, where a call may run long, counts kLoopWeight
// times.
inline constexpr uint32_t kFirstCompile = 32;
inline constexpr uint32_t kLoopWeight = 8;
// A function with native code has budgets of this many units: a call of it
// that runs interpreted (one that began before it was compiled) goes on in
// native code at a loop header within this many back-edges.
inline constexpr int32_t kRecheck = 1024;

// At the instantiation of `inst` from `module`: under "native" compiles the
// functions the translation covers; under the default policy keeps what
// compiling them later needs.
void instantiated(const Module& module, InstanceData& inst);

// Called when `func` has used up its budget, at a call or (`in_loop`) at a
// loop back-edge: under the default policy compiles it, or has it wait for
// the first compilation.
[[gnu::noinline]] void exhausted(Store& store, FuncInst* func, bool in_loop);

// The native entry code of `func` (which has native code) that goes on from
// an interpreted frame stopped at word offset `at` of its internal code, a
// loop header; compiled on first use; null where there is none (not a loop
// header, or the instance kept no source).
[[gnu::noinline]] EntryCode loop_entry(FuncInst* func, uint32_t at);

// Charges defined function `func` `cost` units of its budget (native
// functions too, which is cheaper than telling them apart).
inline void charge(Store& store, FuncInst* func, int32_t cost) {
  if ((func->budget -= cost) <= 0) [[unlikely]]
    exhausted(store, func, false);
}

} // namespace orvel::wasm::native
