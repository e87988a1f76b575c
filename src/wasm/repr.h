// The representation of values and GC objects: the one place that knows how
// a slot, a struct, an array and a text are laid out. The inline accessors of
// value.h and objects.h read it, and so does the engine; code outside the
// engine goes through those accessors and never names these types (a test
// checks that no file outside src/wasm includes this header).
//
// Struct and array objects start with their canonical type; fields and
// elements are 8-byte slots (a packed field holds the whole i32 written;
// reads keep its low 8 or 16 bits).
#pragma once

#include "wasm/types.h"

#include <cstdint>
#include <string_view>

namespace orvel::wasm {

// One value of a frame, a field or an element. Untagged: validation proved
// the type.
union Slot {
  int32_t i32;
  float f32;
  void* ref;
  uint64_t bits;
};
static_assert(sizeof(Slot) == 8);

struct Object {
  const DefType* type; // a struct or array type
};

struct StructObject : Object {
  Slot* fields() { return reinterpret_cast<Slot*>(this + 1); }
};

struct ArrayObject : Object {
  uint32_t length;
  Slot* elements() { return reinterpret_cast<Slot*>(this + 1); }
};

// The host data of an extern reference: an immutable text. Its bytes sit
// inline in an owner object, which can keep room to spare: appending to the
// longest text of an owner with room writes into that room and makes a new
// header on the same bytes, so a text built by repeated appends is copied a
// logarithmic number of times. Only `owner` is traced by the collector.
struct ExternObject {
  ExternObject* owner; // whose inline bytes hold the text: this object or a longer text's
  uint32_t size;
  uint32_t capacity; // of an owner's inline bytes
  uint32_t used;     // of an owner's inline bytes: the size of its longest text
  char* bytes() { return reinterpret_cast<char*>(this + 1); }
  std::string_view text() const { return {owner->bytes(), size}; }
};

// The longest array the heap allocates (8-byte elements: 2 GiB).
inline constexpr uint32_t kMaxArrayLength = 1u << 28;

// The slot layout of a struct or array type, computed once per type.
struct ObjectLayout {
  const DefType* type = nullptr;
  uint32_t count = 0; // fields of a struct; unused for arrays
  bool scanned = false;
};

// The value bits a field or element slot of storage `packed` holds.
inline constexpr uint32_t value_mask(Packed packed) {
  return packed == Packed::None ? UINT32_MAX : (1u << packed_bits(packed)) - 1;
}

} // namespace orvel::wasm
