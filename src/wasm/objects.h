// Host access to GC structs and arrays: allocators prepared once per type,
// field and element reads and writes with bounds and type checks, and reads
// through a cache of the last object type seen, for hosts that read the same
// part of objects of a few types again and again (an interpreter).
#pragma once

#include "wasm/error.h"
#include "wasm/func.h"
#include "wasm/repr.h"
#include "wasm/value.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

namespace orvel::wasm {

class Store;

// The value of a field or element slot as the host reads it.
inline Val read_slot(Slot slot, const FieldType& field) {
  slot.i32 &= int32_t(value_mask(field.storage.packed));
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
  // Inlined: host field reads sit on the interpreter's hot paths.
  [[gnu::always_inline]] std::expected<Val, Error> get(uint32_t index) const {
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
    const FieldType& element = obj_->type->element();
    return read_slot(load_element(obj_, index, element_size(element.storage)), element);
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

// What reads learnt of the last object type they read a part of: which part
// (a field index, the elements, or a bound function's pair), the kind of its
// values, the bits a packed one keeps and the bytes of an element. A read of that part of an object
// of that type again skips every other check. Start from a default cache; keep one per reading
// site.
struct ReadCache {
  static constexpr uint32_t kElements = UINT32_MAX;
  static constexpr uint32_t kBoundFunc = UINT32_MAX - 1;
  const DefType* type = nullptr;
  uint32_t part = 0;
  Val::Kind kind = Val::Kind::I32;
  uint32_t mask = 0;
  uint32_t size = 0;

  // The value in `slot` of a part this cache learnt.
  [[gnu::always_inline]] Val value(Slot slot) const {
    if (kind == Val::Kind::I32) slot.bits &= mask;
    return Val::of_kind(kind, slot);
  }
};

// A function held with a value to pass it (a closure and its environment).
struct BoundFunc {
  Func func;
  Val arg;
};

// The reads through a cache, when the cache does not know the object's type.
std::optional<Val> read_field_learning(AnyRef r, uint32_t index, ReadCache& cache);
std::optional<Val> read_element_learning(AnyRef r, uint32_t index, ReadCache& cache);
std::optional<BoundFunc> read_bound_func_learning(AnyRef r, ReadCache& cache);

// Field `index` of `v` when it is a non-null reference to a struct with that
// field; nullopt otherwise.
[[gnu::always_inline]] inline std::optional<Val> read_field(Val v, uint32_t index,
                                                            ReadCache& cache) {
  if (v.kind() != Val::Kind::AnyRef || v.is_null()) return std::nullopt;
  auto* s = static_cast<StructObject*>(v.slot().ref);
  if (s->type == cache.type && cache.part == index) return cache.value(s->fields()[index]);
  return read_field_learning(AnyRef(s), index, cache);
}

// Element `index` of `v` when it is a non-null reference to an array that
// long; nullopt otherwise.
[[gnu::always_inline]] inline std::optional<Val> read_element(Val v, uint32_t index,
                                                              ReadCache& cache) {
  if (v.kind() != Val::Kind::AnyRef || v.is_null()) return std::nullopt;
  auto* a = static_cast<ArrayObject*>(v.slot().ref);
  if (a->type == cache.type && cache.part == ReadCache::kElements) {
    if (index >= a->length) return std::nullopt;
    return cache.value(load_element(a, index, cache.size));
  }
  return read_element_learning(AnyRef(a), index, cache);
}

// The function in field 0 of `v` and the value of its field 1, when `v` is a
// non-null reference to a struct of at least two fields whose field 0 holds
// a non-null function reference; nullopt otherwise.
[[gnu::always_inline]] inline std::optional<BoundFunc> read_bound_func(Val v, ReadCache& cache) {
  if (v.kind() != Val::Kind::AnyRef || v.is_null()) return std::nullopt;
  auto* s = static_cast<StructObject*>(v.slot().ref);
  if (s->type != cache.type || cache.part != ReadCache::kBoundFunc)
    return read_bound_func_learning(AnyRef(s), cache);
  auto* f = static_cast<FuncInst*>(s->fields()[0].ref);
  if (f == nullptr) return std::nullopt;
  return BoundFunc{Func(f), cache.value(s->fields()[1])};
}

// What a write site learnt of the last object type it wrote a part of: the
// part (a field index or the elements), which is mutable, the kind of the
// value written and, for a struct or array reference, the value's type, and
// the bytes of an element. A write of a value of that kind and type to that
// part of an object of that type again skips every other check. Values of
// other kinds (function references, nulls) always take the checked path.
struct WriteCache {
  static constexpr uint32_t kElements = UINT32_MAX;
  const DefType* type = nullptr;
  uint32_t part = 0;
  Val::Kind kind = Val::Kind::I32;
  const DefType* value_type = nullptr; // of an AnyRef value
  uint32_t size = 0;

  [[gnu::always_inline]] bool takes(Val value) const {
    if (value.kind() != kind) return false;
    if (kind == Val::Kind::I32 || kind == Val::Kind::F32) return true;
    void* ref = value.slot().ref;
    if (kind == Val::Kind::ExternRef) return ref != nullptr;
    return ref != nullptr && static_cast<Object*>(ref)->type == value_type;
  }
};

// The writes through a cache, when the cache does not know the object's type
// or the value's: checked in full, learning what they can.
bool write_field_learning(AnyRef r, uint32_t index, Val value, WriteCache& cache);
bool write_element_learning(AnyRef r, uint32_t index, Val value, WriteCache& cache);

// Sets field `index` of `v` to `value` when `v` is a non-null reference to a
// struct with that field, mutable and of a type `value` matches; false
// otherwise.
[[gnu::always_inline]] inline bool write_field(Val v, uint32_t index, Val value,
                                               WriteCache& cache) {
  if (v.kind() != Val::Kind::AnyRef || v.is_null()) return false;
  auto* s = static_cast<StructObject*>(v.slot().ref);
  if (s->type == cache.type && cache.part == index && cache.takes(value)) {
    s->fields()[index] = value.slot();
    return true;
  }
  return write_field_learning(AnyRef(s), index, value, cache);
}

// Sets element `index` of `v` to `value` when `v` is a non-null reference to
// an array that long, of mutable elements of a type `value` matches; false
// otherwise.
[[gnu::always_inline]] inline bool write_element(Val v, uint32_t index, Val value,
                                                 WriteCache& cache) {
  if (v.kind() != Val::Kind::AnyRef || v.is_null()) return false;
  auto* a = static_cast<ArrayObject*>(v.slot().ref);
  if (a->type == cache.type && cache.part == WriteCache::kElements && cache.takes(value)) {
    if (index >= a->length) return false;
    store_element(a, index, cache.size, value.slot());
    return true;
  }
  return write_element_learning(AnyRef(a), index, value, cache);
}

// Allocates structs of one type.
class StructAllocator {
public:
  // `type` must be a struct type of the store's engine.
  static std::expected<StructAllocator, Error> make(Store& store, const DefType* type);
  const DefType* type() const { return layout_.type; }
  // A new struct with `fields`, one value per field, each matching its type.
  std::expected<AnyRef, Error> new_(Store& store, std::span<const Val> fields) const;
  // The same, for a host that made each value of its field's own type: the
  // values are not checked. Nullopt when memory is exhausted.
  std::optional<AnyRef> new_unchecked(Store& store, std::span<const Val> fields) const;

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
