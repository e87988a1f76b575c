/*
 * Builds, from a translated value type, the engine value kind that `matches` compares and, for
 * non-null struct or array references, the definition kind it checks.
 */
#include "interp/abstract_type.h"

#include "utils/panic.h"

namespace orvel::rt {

using wasm::HeapKind;
using Kind = wasm::Val::Kind;

// Starts as i32 and Struct; `object_` matters only when the kind ends as AnyRef.
AbstractType::AbstractType(wasm::ValType type) : kind_(Kind::I32), object_(wasm::DefKind::Struct) {
  if (type.kind() == wasm::ValKind::I32) return;
  if (type.kind() == wasm::ValKind::F32) {
    kind_ = Kind::F32;
    return;
  }
  // Only nullable references reach the heap switch.
  if (!type.is_ref() || !type.nullable()) unreachable();
  switch (type.heap().kind()) {
  case HeapKind::Struct: kind_ = Kind::AnyRef; return;
  case HeapKind::Array:
    kind_ = Kind::AnyRef;
    object_ = wasm::DefKind::Array;
    return;
  case HeapKind::Extern: kind_ = Kind::ExternRef; return;
  case HeapKind::Func: kind_ = Kind::FuncRef; return;
  default: unreachable();
  }
}

} // namespace orvel::rt
