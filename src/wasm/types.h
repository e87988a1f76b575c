// The type model: value, storage, field and defined (func, struct, array)
// types, subtyping, and the engine's table of canonical defined types.
//
// Every defined type is final, has no supertype and forms its own recursion
// group, so structural equality of defined types is a plain recursive
// comparison. The table hash-conses them: two structurally equal definitions
// are one `DefType` object, so type equality is pointer identity and a cast to
// a concrete type is one comparison.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

namespace orvel::wasm {

struct DefType;

enum class ValKind : uint8_t { I32, I64, F32, F64, Ref, Bot };

// The heap type of a reference. `Index` is a type index of the module being
// written or read (encoder input, printer output); `Def` is a canonical
// defined type (everything the validator produces).
enum class HeapKind : uint8_t {
  Func,
  Extern,
  Any,
  Eq,
  Struct,
  Array,
  None,
  NoFunc,
  NoExtern,
  Index,
  Def,
};

class HeapType {
public:
  constexpr HeapType() = default;
  constexpr HeapType(HeapKind kind) : kind_(kind) {} // an abstract heap type
  static constexpr HeapType index(uint32_t index) {
    HeapType h(HeapKind::Index);
    h.index_ = index;
    return h;
  }
  static HeapType def(const DefType* def) {
    HeapType h(HeapKind::Def);
    h.def_ = def;
    return h;
  }

  constexpr HeapKind kind() const { return kind_; }
  constexpr bool is_abstract() const { return kind_ < HeapKind::Index; }
  constexpr uint32_t index() const { return index_; }
  const DefType* def() const { return def_; }

  friend bool operator==(const HeapType& a, const HeapType& b) {
    if (a.kind_ != b.kind_) return false;
    if (a.kind_ == HeapKind::Index) return a.index_ == b.index_;
    if (a.kind_ == HeapKind::Def) return a.def_ == b.def_;
    return true;
  }

private:
  union {
    const DefType* def_ = nullptr;
    uint32_t index_;
  };
  HeapKind kind_ = HeapKind::Any;
};

// A value type: a number type or a reference type. `Bot` is the type of an
// operand the validator knows nothing about (in unreachable code); it never
// appears in a module.
class ValType {
public:
  constexpr ValType() = default;
  static constexpr ValType i32() { return ValType(ValKind::I32); }
  static constexpr ValType i64() { return ValType(ValKind::I64); }
  static constexpr ValType f32() { return ValType(ValKind::F32); }
  static constexpr ValType f64() { return ValType(ValKind::F64); }
  static constexpr ValType bot() { return ValType(ValKind::Bot); }
  static constexpr ValType ref(HeapType heap, bool nullable) {
    ValType t(ValKind::Ref);
    t.heap_ = heap;
    t.nullable_ = nullable;
    return t;
  }

  constexpr ValKind kind() const { return kind_; }
  constexpr bool is_ref() const { return kind_ == ValKind::Ref; }
  constexpr bool nullable() const { return nullable_; }
  constexpr HeapType heap() const { return heap_; }
  // The defined type of a reference to a canonical type, else null.
  const DefType* def() const { return heap_.kind() == HeapKind::Def ? heap_.def() : nullptr; }
  // A reference that admits null, a number type or bot: has a default value.
  constexpr bool defaultable() const { return !is_ref() || nullable_; }

  friend bool operator==(const ValType& a, const ValType& b) {
    return a.kind_ == b.kind_ &&
           (!a.is_ref() || (a.nullable_ == b.nullable_ && a.heap_ == b.heap_));
  }

private:
  constexpr explicit ValType(ValKind kind) : kind_(kind) {}
  [[no_unique_address]] HeapType heap_; // its padding holds the two fields below
  ValKind kind_ = ValKind::I32;
  bool nullable_ = false;
};
static_assert(sizeof(ValType) == 16);

// Common reference types.
inline constexpr ValType kAnyRef = ValType::ref(HeapKind::Any, true);
inline constexpr ValType kEqRef = ValType::ref(HeapKind::Eq, true);
inline constexpr ValType kStructRef = ValType::ref(HeapKind::Struct, true);
inline constexpr ValType kArrayRef = ValType::ref(HeapKind::Array, true);
inline constexpr ValType kFuncRef = ValType::ref(HeapKind::Func, true);
inline constexpr ValType kExternRef = ValType::ref(HeapKind::Extern, true);

enum class Packed : uint8_t { None, I8, I16 };
// The width of a packed integer; 0 for None.
inline constexpr int32_t packed_bits(Packed p) {
  return p == Packed::I8 ? 8 : p == Packed::I16 ? 16 : 0;
}

// The type of a struct field or an array element: a value type, or a packed
// 8-bit or 16-bit integer that reads and writes as i32 (`type` is then i32).
struct StorageType {
  ValType type;
  Packed packed = Packed::None;

  static StorageType i8() { return {ValType::i32(), Packed::I8}; }
  static StorageType i16() { return {ValType::i32(), Packed::I16}; }
  friend bool operator==(const StorageType&, const StorageType&) = default;
};

struct FieldType {
  StorageType storage;
  bool mutable_ = false;
  friend bool operator==(const FieldType&, const FieldType&) = default;
};

enum class DefKind : uint8_t { Func, Struct, Array };

// A defined type. Struct: `fields`; array: `fields` holds the one element
// type; func: `params` and `results`.
struct DefType {
  DefKind kind = DefKind::Func;
  std::vector<FieldType> fields;
  std::vector<ValType> params;
  std::vector<ValType> results;
  uint32_t id = 0; // position in the engine's table, stable for its lifetime

  const FieldType& element() const { return fields[0]; }
  friend bool operator==(const DefType& a, const DefType& b) {
    return a.kind == b.kind && a.fields == b.fields && a.params == b.params &&
           a.results == b.results;
  }
};

// Heap subtyping for final types without declared supertypes: none below the
// any hierarchy, nofunc below func, noextern below extern; eq below any;
// struct and array below eq; a concrete type below its abstract kind. Both
// sides are abstract or canonical (`Def`).
bool is_subtype(HeapType a, HeapType b);
// Value subtyping: equal number types; references by heap type, a non-null
// reference being below the nullable one. `Bot` is below everything.
bool is_subtype(ValType a, ValType b);

// The top of the hierarchy a heap type belongs to: any, func or extern.
inline HeapKind top_of(HeapType h) {
  switch (h.kind()) {
  case HeapKind::Func:
  case HeapKind::NoFunc: return HeapKind::Func;
  case HeapKind::Extern:
  case HeapKind::NoExtern: return HeapKind::Extern;
  case HeapKind::Def: return h.def()->kind == DefKind::Func ? HeapKind::Func : HeapKind::Any;
  default: return HeapKind::Any;
  }
}

// Text of a type in the text format: a module type index as its number, a
// canonical type as `#` and its table id.
std::string to_string(ValType t);
std::string to_string(HeapType h);
std::string to_string(StorageType t);

// The engine's table of canonical defined types. Types are never freed; their
// addresses stay valid as long as the table. Not thread-safe: the engine runs
// on one thread.
class TypeTable {
public:
  TypeTable() = default;
  TypeTable(const TypeTable&) = delete;
  TypeTable& operator=(const TypeTable&) = delete;

  // The canonical type equal to `candidate` (whose value types refer only to
  // abstract or canonical heap types), created on first request.
  const DefType* intern(DefType candidate);
  const DefType* func(std::span<const ValType> params, std::span<const ValType> results);
  const DefType* struct_(std::span<const FieldType> fields);
  const DefType* array(FieldType element);

  size_t size() const { return types_.size(); }
  const DefType& at(uint32_t id) const { return types_[id]; }

private:
  struct Hash {
    size_t operator()(const DefType* t) const;
  };
  struct Eq {
    bool operator()(const DefType* a, const DefType* b) const { return *a == *b; }
  };
  std::deque<DefType> types_;
  std::unordered_set<const DefType*, Hash, Eq> index_;
};

} // namespace orvel::wasm
