// A test of engine values against one of the value types Orvel values have in
// host signatures (i32, f32 and the nullable abstract reference types; see
// translate_ty): the same answer as Val::matches, without the general
// subtyping walk.
#pragma once

#include "wasm/types.h"
#include "wasm/value.h"

namespace orvel::rt {

class AbstractType {
public:
  // `type` must be one of translate_ty's results.
  explicit AbstractType(wasm::ValType type);

  [[gnu::always_inline]] bool matches(wasm::Val value) const {
    if (value.kind() != kind_) return false;
    if (kind_ != wasm::Val::Kind::AnyRef || value.is_null()) return true;
    return value.anyref()->type()->kind == object_;
  }

private:
  wasm::Val::Kind kind_;
  wasm::DefKind object_; // of a non-null AnyRef
};

} // namespace orvel::rt
