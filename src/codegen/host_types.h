// The value types of Orvel values in host signatures, shared by both tiers:
// i32 for int and bool, f32 for float, and the nullable abstract reference
// types for everything the engine holds as an object.
#pragma once

#include "ast/type.h"
#include "wasm/types.h"

namespace orvel::rt {

// The nullable abstract reference types.
inline constexpr wasm::ValType REFSTRUCT = wasm::kStructRef;
inline constexpr wasm::ValType REFARRAY = wasm::kArrayRef;
inline constexpr wasm::ValType REFEXTERN = wasm::kExternRef;
inline constexpr wasm::ValType REFFUNC = wasm::kFuncRef;

// The value type of an Orvel type in host signatures.
wasm::ValType translate_ty(Type ty);

} // namespace orvel::rt
