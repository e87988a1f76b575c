/*
 * Implements heap and value subtyping, text forms of types, and interning into the canonical type
 * table. The table's set hashes and compares DefType pointers by content, so a candidate equal to
 * a stored type finds that entry. Otherwise the candidate moves into a deque, whose push_back
 * leaves existing elements in place, so every returned pointer and every set key stays valid. Ids
 * follow insertion order. Because canonical types are unique, heap types of kind Def compare and
 * hash by pointer.
 */
#include "wasm/types.h"

#include <functional>

namespace orvel::wasm {

namespace {

// True for the any hierarchy: any, eq, struct, array, none, and defined struct or array types.
// Func, extern, their bottoms and Index are outside it.
bool below_any(HeapType h) {
  switch (h.kind()) {
  case HeapKind::Any:
  case HeapKind::Eq:
  case HeapKind::Struct:
  case HeapKind::Array:
  case HeapKind::None: return true;
  case HeapKind::Def: return h.def()->kind != DefKind::Func;
  default: return false;
  }
}

size_t mix(size_t seed, size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// Number types hash by kind alone. References add nullability, heap kind and, for Def, the
// pointer. An Index heap type ignores its index, which only costs collisions, because Eq still
// compares in full.
size_t hash_val(ValType t) {
  size_t h = size_t(t.kind());
  if (!t.is_ref()) return h;
  h = mix(h, t.nullable());
  h = mix(h, size_t(t.heap().kind()));
  if (t.heap().kind() == HeapKind::Def) h = mix(h, std::hash<const void*>()(t.heap().def()));
  return h;
}

} // namespace

bool is_subtype(HeapType a, HeapType b) {
  // Equal types are subtypes. Otherwise only the kinds below can be supertypes, and an Index
  // target falls to false.
  if (a == b) return true;
  switch (b.kind()) {
  case HeapKind::Any: return below_any(a);
  // Example: struct or none gives true, but any itself does not.
  case HeapKind::Eq: return below_any(a) && a.kind() != HeapKind::Any;
  case HeapKind::Struct:
    return a.kind() == HeapKind::None ||
           (a.kind() == HeapKind::Def && a.def()->kind == DefKind::Struct);
  case HeapKind::Array:
    return a.kind() == HeapKind::None ||
           (a.kind() == HeapKind::Def && a.def()->kind == DefKind::Array);
  case HeapKind::Func:
    return a.kind() == HeapKind::NoFunc ||
           (a.kind() == HeapKind::Def && a.def()->kind == DefKind::Func);
  case HeapKind::Extern: return a.kind() == HeapKind::NoExtern;
  case HeapKind::Def:
    // Every defined type is final, so only the bottom of its hierarchy lies below it. Two distinct
    // Def types give false.
    if (a.kind() == HeapKind::None) return b.def()->kind != DefKind::Func;
    if (a.kind() == HeapKind::NoFunc) return b.def()->kind == DefKind::Func;
    return false;
  default: return false;
  }
}

bool is_subtype(ValType a, ValType b) {
  // Example: Bot is below i32 and below (ref null func).
  if (a.kind() == ValKind::Bot) return true;
  if (a.kind() != b.kind()) return false;
  if (!a.is_ref()) return true;
  // A nullable reference never fits a non-null one: (ref null #1) is not below (ref #1).
  if (a.nullable() && !b.nullable()) return false;
  return is_subtype(a.heap(), b.heap());
}

std::string to_string(HeapType h) {
  switch (h.kind()) {
  case HeapKind::Func: return "func";
  case HeapKind::Extern: return "extern";
  case HeapKind::Any: return "any";
  case HeapKind::Eq: return "eq";
  case HeapKind::Struct: return "struct";
  case HeapKind::Array: return "array";
  case HeapKind::None: return "none";
  case HeapKind::NoFunc: return "nofunc";
  case HeapKind::NoExtern: return "noextern";
  case HeapKind::Index: return std::to_string(h.index());
  case HeapKind::Def: return std::string("#").append(std::to_string(h.def()->id));
  }
  // Every HeapKind has a case above, so this is reached only by a value outside the enum.
  return "?";
}

std::string to_string(ValType t) {
  switch (t.kind()) {
  case ValKind::I32: return "i32";
  case ValKind::I64: return "i64";
  case ValKind::F32: return "f32";
  case ValKind::F64: return "f64";
  case ValKind::Bot: return "(unknown)";
  case ValKind::Ref: break;
  }
  // Example: a nullable reference to func prints "(ref null func)"; a non-null reference to table
  // id 3 prints "(ref #3)".
  return std::string(t.nullable() ? "(ref null " : "(ref ").append(to_string(t.heap())).append(")");
}

std::string to_string(StorageType t) {
  switch (t.packed) {
  case Packed::I8: return "i8";
  case Packed::I16: return "i16";
  case Packed::None: break;
  }
  // A packed type prints as i8 or i16; otherwise the field's value type.
  return to_string(t.type);
}

size_t TypeTable::Hash::operator()(const DefType* t) const {
  size_t h = size_t(t->kind);
  for (const FieldType& f : t->fields)
    h = mix(mix(mix(h, hash_val(f.storage.type)), size_t(f.storage.packed)), f.mutable_);
  for (ValType p : t->params)
    h = mix(h, hash_val(p));
  // Separates params from results. Without it, (i32)->() and ()->(i32) would feed identical mixes
  // and always collide.
  h = mix(h, 0xff);
  for (ValType r : t->results)
    h = mix(h, hash_val(r));
  return h;
}

const DefType* TypeTable::intern(DefType candidate) {
  // Looked up by the address of the local candidate; Eq compares contents.
  if (auto it = index_.find(&candidate); it != index_.end()) return *it;
  // A new type's id is its position: the third type interned gets id 2.
  candidate.id = uint32_t(types_.size());
  const DefType* added = &types_.emplace_back(std::move(candidate));
  // The set keeps the deque element's address, never the candidate's.
  index_.insert(added);
  return added;
}

const DefType* TypeTable::func(std::span<const ValType> params, std::span<const ValType> results) {
  DefType t;
  t.kind = DefKind::Func;
  t.params.assign(params.begin(), params.end());
  t.results.assign(results.begin(), results.end());
  return intern(std::move(t));
}

const DefType* TypeTable::struct_(std::span<const FieldType> fields) {
  DefType t;
  t.kind = DefKind::Struct;
  t.fields.assign(fields.begin(), fields.end());
  return intern(std::move(t));
}

const DefType* TypeTable::array(FieldType element) {
  DefType t;
  t.kind = DefKind::Array;
  // An array type keeps its one element type in fields[0], where element() reads it.
  t.fields.push_back(element);
  return intern(std::move(t));
}

} // namespace orvel::wasm
