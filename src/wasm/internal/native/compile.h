// Which functions of an instance run as native code, and their compilation.
#pragma once

#include "wasm/internal/instance.h"
#include "wasm/module.h"

namespace orvel::wasm::native {

// The engine setting, from the environment variable ORVEL_ENGINE: "interp"
// runs every function in the interpreter, "native" compiles every function
// the native translation covers when its module is instantiated. Unset or
// anything else: the default, which is the interpreter.
enum class Setting { Interp, Native };
Setting setting();

// Compiles the functions of `inst`, instantiated from `module`, that the
// setting and the translation admit, and sets their FuncInst::native.
void compile(const Module& module, InstanceData& inst);

} // namespace orvel::wasm::native
