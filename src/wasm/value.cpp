/*
 * Builds the out-of-line parts of host values: zero values by type, the membership test for
 * struct, array and function references, debug text, whether a function type's signature suits the
 * host, and extern references made from texts under a size bound. default_of goes through
 * from_slot, and the extern constructors allocate through new_extern and concat_extern on the
 * store's heap once the combined size passes fits.
 */
#include "wasm/value.h"

#include "wasm/func.h"
#include "wasm/internal/instance.h"
#include "wasm/internal/store_state.h"

#include <cmath>
#include <fmt/format.h>

namespace orvel::wasm {

// An all-zero slot reads as 0, 0.0 or a null reference, so one slot serves every defaultable type
// and from_slot picks the kind from `type`.
Val Val::default_of(ValType type) {
  return from_slot(Slot{.bits = 0}, type);
}

bool Val::ref_matches(ValType type) const {
  if (!type.is_ref()) return false;
  bool any = kind_ == Kind::AnyRef;
  // The target type must lie in the value's hierarchy: any for struct and array objects, func for
  // functions, so a funcref never matches an any-typed reference and the reverse.
  if (top_of(type.heap()) != (any ? HeapKind::Any : HeapKind::Func)) return false;
  // A null reference belongs to every nullable type of that hierarchy and to no non-nullable one.
  if (!slot_.ref) return type.nullable();
  // A non-null reference is judged by the defined type recorded on the object or function
  // instance, tested for subtyping against the target heap type.
  const DefType* mine =
      any ? static_cast<Object*>(slot_.ref)->type : static_cast<FuncInst*>(slot_.ref)->type;
  return is_subtype(HeapType::def(mine), type.heap());
}

std::string Val::debug() const {
  switch (kind_) {
  case Kind::I32: return fmt::format("i32({})", slot_.i32);
  case Kind::F32: // NaN signs are not deterministic
    return std::isnan(slot_.f32) ? "f32(nan)" : fmt::format("f32({})", slot_.f32);
  default: break;
  }
  const char* name = kind_ == Kind::AnyRef      ? "anyref"
                     : kind_ == Kind::ExternRef ? "externref"
                                                : "funcref";
  if (!slot_.ref) return fmt::format("{}(null)", name);
  if (kind_ == Kind::ExternRef)
    return fmt::format("externref({:?})", static_cast<ExternObject*>(slot_.ref)->text());
  if (kind_ == Kind::AnyRef) {
    const DefType* t = static_cast<Object*>(slot_.ref)->type;
    // Objects print their kind and type id only, never their fields.
    return fmt::format("anyref({} #{})", t->kind == DefKind::Struct ? "struct" : "array", t->id);
  }
  return fmt::format("funcref(#{})", static_cast<FuncInst*>(slot_.ref)->type->id);
}

// True only when each parameter and result is i32, f32 or a reference; one i64 parameter makes the
// whole type unrepresentable.
bool host_representable(const DefType* t) {
  for (ValType p : t->params)
    if (!host_representable(p)) return false;
  for (ValType r : t->results)
    if (!host_representable(r)) return false;
  return true;
}

namespace {

// A null object from the allocator becomes an out-of-memory error instead of a reference.
std::expected<ExternRef, Error> made(ExternObject* obj) {
  if (!obj) return std::unexpected(Error{"out of memory"});
  return ExternRef(obj);
}

bool fits(size_t head, size_t tail) {
  // The bound on `tail` is written as a subtraction so the sum cannot wrap: head = kMaxTextSize
  // and tail = 1 gives 1 > 0, rejected.
  return head <= kMaxTextSize && tail <= kMaxTextSize - head;
}

[[gnu::cold, gnu::noinline]] Error too_large() {
  return Error{"text too large for an extern reference"};
}

} // namespace

std::expected<ExternRef, Error> ExternRef::new_(Store& store, std::string_view head,
                                                std::string_view tail) {
  // Sizes are checked before anything is allocated.
  if (!fits(head.size(), tail.size())) return std::unexpected(too_large());
  return made(new_extern(store.state().heap, head, tail));
}

std::expected<ExternRef, Error> ExternRef::concat(Store& store, ExternRef head, ExternRef tail) {
  if (!fits(head.obj_->size, tail.obj_->size)) return std::unexpected(too_large());
  return made(concat_extern(store.state().heap, head.obj_, tail.obj_));
}

} // namespace orvel::wasm
