// Host access to GC structs and arrays: allocators prepared once per type,
// field and element reads and writes with bounds and type checks.
#pragma once

#include "wasm/error.h"
#include "wasm/heap.h"
#include "wasm/value.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

namespace orvel::wasm {

class Store;

// The value of a field or element slot as the host reads it.
inline Val read_slot(Slot slot, const FieldType& field) {
  if (field.storage.packed == Packed::I8) slot.i32 &= 0xFF;
  if (field.storage.packed == Packed::I16) slot.i32 &= 0xFFFF;
  return Val::from_slot(slot, field.storage.type);
}

// The errors of reads and writes past the end, made out of line.
[[gnu::cold]] Error no_field(uint32_t index);
[[gnu::cold]] Error out_of_bounds();

class StructRef {
public:
  explicit StructRef(AnyRef r) : obj_(static_cast<StructObject*>(r.raw())) {
    if (!r.is_struct()) fail("StructRef of a reference that is not a struct");
  }
  const DefType* type() const { return obj_->type; }
  uint32_t count() const { return uint32_t(obj_->type->fields.size()); }
  std::expected<Val, Error> get(uint32_t index) const {
    if (index >= count()) return std::unexpected(no_field(index));
    return read_slot(obj_->fields()[index], obj_->type->fields[index]);
  }
  // Fails for an index past the end, an immutable field or a value that does
  // not match the field type.
  std::expected<void, Error> set(uint32_t index, Val value) const;

private:
  StructObject* obj_;
};

class ArrayRef {
public:
  explicit ArrayRef(AnyRef r) : obj_(static_cast<ArrayObject*>(r.raw())) {
    if (!r.is_array()) fail("ArrayRef of a reference that is not an array");
  }
  const DefType* type() const { return obj_->type; }
  uint32_t len() const { return obj_->length; }
  std::expected<Val, Error> get(uint32_t index) const {
    if (index >= len()) return std::unexpected(out_of_bounds());
    return read_slot(obj_->elements()[index], obj_->type->element());
  }
  std::expected<void, Error> set(uint32_t index, Val value) const;

private:
  ArrayObject* obj_;
};

// The view of a reference as a struct or an array, when it is one.
inline std::optional<StructRef> as_struct(AnyRef r) {
  if (!r.is_struct()) return std::nullopt;
  return StructRef(r);
}
inline std::optional<ArrayRef> as_array(AnyRef r) {
  if (!r.is_array()) return std::nullopt;
  return ArrayRef(r);
}

// Allocates structs of one type.
class StructAllocator {
public:
  // `type` must be a struct type of the store's engine.
  static std::expected<StructAllocator, Error> make(Store& store, const DefType* type);
  const DefType* type() const { return layout_.type; }
  // A new struct with `fields`, one value per field, each matching its type.
  std::expected<AnyRef, Error> new_(Store& store, std::span<const Val> fields) const;

private:
  explicit StructAllocator(ObjectLayout layout) : layout_(layout) {}
  ObjectLayout layout_;
};

// Allocates arrays of one type.
class ArrayAllocator {
public:
  static std::expected<ArrayAllocator, Error> make(Store& store, const DefType* type);
  const DefType* type() const { return layout_.type; }
  // An array holding `elements` in order.
  std::expected<AnyRef, Error> new_fixed(Store& store, std::span<const Val> elements) const;
  // An array of `length` copies of `init`.
  std::expected<AnyRef, Error> new_(Store& store, Val init, uint32_t length) const;

private:
  explicit ArrayAllocator(ObjectLayout layout) : layout_(layout) {}
  ObjectLayout layout_;
};

} // namespace orvel::wasm
