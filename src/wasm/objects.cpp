/*
 * Carries out the checked host writes to GC structs and arrays, the slow paths behind the inline
 * cached reads and writes, and the per-type allocators. Each slow path runs the full kind, bounds,
 * mutability and type checks. Once they pass, it records in the caller's cache the object type,
 * part, value kind and element size that let the inline path skip those checks next time. Type and
 * mutability mismatches become plain Errors naming the part; array index overruns and failed
 * allocations become trap errors.
 */
#include "wasm/objects.h"

#include "wasm/internal/store_state.h"
#include "wasm/trap.h"

namespace orvel::wasm {
namespace {

std::expected<void, Error> check(Val v, const FieldType& field, const char* what, uint32_t index) {
  if (v.matches(field.storage.type)) return {};
  // The message joins the part word, its index, the field's storage and the value's debug text, as
  // in "element 4 expects <storage>, got <value>".
  return std::unexpected(Error{std::string(what) + " " + std::to_string(index) + " expects " +
                               to_string(field.storage) + ", got " + v.debug()});
}

std::expected<void, Error> check_mutable(const FieldType& field, const char* what, uint32_t index) {
  // Mutability belongs to the field type, so for arrays one flag covers every element, though the
  // message names the index written.
  if (field.mutable_) return {};
  return std::unexpected(Error{std::string(what) + " " + std::to_string(index) + " is immutable"});
}

Error out_of_memory() {
  return trap_error(Trap::OutOfMemory);
}

// Learns part `part` of objects of `type`, of storage `field`.
void learn(ReadCache& cache, const DefType* type, uint32_t part, const FieldType& field) {
  // Every cache member is overwritten, so a site that alternates between two object types relearns
  // on each switch.
  cache.type = type;
  cache.part = part;
  cache.kind = Val::kind_of(field.storage.type);
  // The mask matters only for the I32 kind: ReadCache::value applies it to trim packed slots.
  cache.mask = value_mask(field.storage.packed);
  cache.size = element_size(field.storage);
}

} // namespace

Error no_field(uint32_t index) {
  return Error{"struct has no field " + std::to_string(index)};
}

std::expected<void, Error> StructRef::set(uint32_t index, Val value) const {
  // An index past the end is a plain error here, whereas arrays report a trap.
  if (index >= count()) return std::unexpected(no_field(index));
  const FieldType& field = obj_->type->fields[index];
  // Mutability is checked before the value's type, so a mismatched value written to an immutable
  // field is reported as immutable.
  if (auto r = check_mutable(field, "field", index); !r) return r;
  if (auto r = check(value, field, "field", index); !r) return r;
  obj_->fields()[index] = value.slot();
  return {};
}

Error out_of_bounds() {
  return trap_error(Trap::ArrayOutOfBounds);
}

std::expected<void, Error> ArrayRef::set(uint32_t index, Val value) const {
  if (index >= len()) return std::unexpected(out_of_bounds());
  const FieldType& element = obj_->type->element();
  if (auto r = check_mutable(element, "element", index); !r) return r;
  if (auto r = check(value, element, "element", index); !r) return r;
  store_element(obj_, index, element_size(element.storage), value.slot());
  return {};
}

std::optional<Val> read_field_learning(AnyRef r, uint32_t index, ReadCache& cache) {
  // Not a struct, or no such field: nullopt, with the cache left as it was.
  if (!r.is_struct() || index >= r.type()->fields.size()) return std::nullopt;
  const FieldType& field = r.type()->fields[index];
  learn(cache, r.type(), index, field);
  return read_slot(static_cast<StructObject*>(r.raw())->fields()[index], field);
}

std::optional<Val> read_element_learning(AnyRef r, uint32_t index, ReadCache& cache) {
  if (!r.is_array()) return std::nullopt;
  auto* a = static_cast<ArrayObject*>(r.raw());
  // Out-of-range indices fail before learning, so a bad index never replaces what the cache knows.
  if (index >= a->length) return std::nullopt;
  const FieldType& element = r.type()->element();
  learn(cache, r.type(), ReadCache::kElements, element);
  return read_slot(load_element(a, index, cache.size), element);
}

namespace {

// Learns writes of `value` to part `part` of objects of `type`, of storage
// `field`, when the cache can recognise such values again.
void learn_write(WriteCache& cache, const DefType* type, uint32_t part, const FieldType& field,
                 Val value) {
  // Function references and nulls are never learnt. The cache keeps its contents and takes()
  // rejects such values, so their writes stay on the checked path.
  if (value.kind() == Val::Kind::FuncRef || value.is_null()) return;
  cache.type = type;
  cache.part = part;
  cache.kind = value.kind();
  // For a struct or array value, the exact object type is kept. After writing an object of type T,
  // a later T takes the fast path; a value of another type is checked once and then replaces T.
  cache.value_type =
      value.kind() == Val::Kind::AnyRef ? static_cast<Object*>(value.slot().ref)->type : nullptr;
  cache.size = element_size(field.storage);
}

} // namespace

bool write_field_learning(AnyRef r, uint32_t index, Val value, WriteCache& cache) {
  if (!r.is_struct()) return false;
  // A failed set returns false before learning; set also rejects an index past the end, so
  // fields[index] below is in range.
  if (!StructRef(r).set(index, value)) return false;
  learn_write(cache, r.type(), index, r.type()->fields[index], value);
  return true;
}

bool write_element_learning(AnyRef r, uint32_t index, Val value, WriteCache& cache) {
  if (!r.is_array()) return false;
  if (!ArrayRef(r).set(index, value)) return false;
  learn_write(cache, r.type(), WriteCache::kElements, r.type()->element(), value);
  return true;
}

std::optional<BoundFunc> read_bound_func_learning(AnyRef r, ReadCache& cache) {
  const DefType* type = r.type();
  // Needs two fields, one for the function and one for its argument.
  if (type->kind != DefKind::Struct || type->fields.size() < 2) return std::nullopt;
  Slot* fields = static_cast<StructObject*>(r.raw())->fields();
  if (read_slot(fields[0], type->fields[0]).kind() != Val::Kind::FuncRef) return std::nullopt;
  // Learnt before the null test below, so later reads of this struct type take the fast path even
  // when field 0 is null; the inline path tests for null again.
  learn(cache, type, ReadCache::kBoundFunc, type->fields[1]);
  if (fields[0].ref == nullptr) return std::nullopt;
  // Field 1 is decoded with the kind and mask just learnt, as the inline path does.
  return BoundFunc{Func(static_cast<FuncInst*>(fields[0].ref)), cache.value(fields[1])};
}

std::expected<StructAllocator, Error> StructAllocator::make(Store&, const DefType* type) {
  if (!type || type->kind != DefKind::Struct) return std::unexpected(Error{"not a struct type"});
  return StructAllocator(layout_of(type));
}

std::expected<AnyRef, Error> StructAllocator::new_(Store& store,
                                                   std::span<const Val> fields) const {
  const DefType* t = layout_.type;
  // A count mismatch, e.g. two values for a three-field type, gives "struct has 3 fields, given 2"
  // before any value is looked at.
  if (fields.size() != t->fields.size())
    return std::unexpected(Error{"struct has " + std::to_string(t->fields.size()) +
                                 " fields, given " + std::to_string(fields.size())});
  for (uint32_t i = 0; i < fields.size(); ++i)
    if (auto r = check(fields[i], t->fields[i], "field", i); !r) return std::unexpected(r.error());
  auto s = new_unchecked(store, fields);
  if (!s) return std::unexpected(out_of_memory());
  return *s;
}

std::optional<AnyRef> StructAllocator::new_unchecked(Store& store,
                                                     std::span<const Val> fields) const {
  if (fields.size() != layout_.count)
    fail("StructAllocator::new_unchecked: a field count mismatch");
  StructObject* s = new_struct(store.state().heap, layout_, true);
  if (!s) return std::nullopt;
  // Slots are copied as given; reads mask packed fields through read_slot.
  for (uint32_t i = 0; i < fields.size(); ++i)
    s->fields()[i] = fields[i].slot();
  return AnyRef(s);
}

std::expected<ArrayAllocator, Error> ArrayAllocator::make(Store&, const DefType* type) {
  if (!type || type->kind != DefKind::Array) return std::unexpected(Error{"not an array type"});
  return ArrayAllocator(layout_of(type));
}

std::expected<AnyRef, Error> ArrayAllocator::new_fixed(Store& store,
                                                       std::span<const Val> elements) const {
  const FieldType& element = layout_.type->element();
  // The length is checked before the values and before the narrowing to uint32_t below; an empty
  // span passes every check.
  if (elements.size() > kMaxArrayLength) return std::unexpected(trap_error(Trap::ArrayTooLarge));
  for (uint32_t i = 0; i < elements.size(); ++i)
    if (auto r = check(elements[i], element, "element", i); !r) return std::unexpected(r.error());
  ArrayObject* a = new_array(store.state().heap, layout_, uint32_t(elements.size()), true);
  if (!a) return std::unexpected(out_of_memory());
  for (uint32_t i = 0; i < elements.size(); ++i)
    store_element(a, i, layout_.element_size, elements[i].slot());
  return AnyRef(a);
}

std::expected<AnyRef, Error> ArrayAllocator::new_(Store& store, Val init, uint32_t length) const {
  // Unlike new_fixed, the initial value is checked before the length, so a bad value with an
  // oversized length reports the value, naming element 0.
  if (auto r = check(init, layout_.type->element(), "element", 0); !r)
    return std::unexpected(r.error());
  if (length > kMaxArrayLength) return std::unexpected(trap_error(Trap::ArrayTooLarge));
  ArrayObject* a = new_array(store.state().heap, layout_, length, true);
  if (!a) return std::unexpected(out_of_memory());
  fill_elements(a, layout_.element_size, init.slot());
  return AnyRef(a);
}

} // namespace orvel::wasm
