// The representation of values and GC objects: the one place that knows how
// a slot, a struct, an array and a text are laid out. The inline accessors of
// value.h and objects.h read it, and so does the engine; code outside the
// engine goes through those accessors and never names these types (a test
// checks that no file outside src/wasm includes this header).
//
// Struct and array objects start with their canonical type. Fields are
// 8-byte slots (a packed field holds the whole i32 written; reads keep its
// low 8 or 16 bits); array elements have their natural width
// (element_size).
#pragma once

#include "wasm/types.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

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
  unsigned char* data() { return reinterpret_cast<unsigned char*>(this + 1); }
};

// The bytes of an array element of storage `s`: a packed integer's width,
// four for i32 and f32, eight for a reference.
inline constexpr uint32_t element_size(const StorageType& s) {
  if (s.packed != Packed::None) return uint32_t(packed_bits(s.packed)) / 8;
  return s.type.is_ref() ? sizeof(void*) : 4;
}

// Element `index` of an array of `Size`-byte elements in the low bytes of a
// slot, the others zero; and the low bytes of a slot written there.
static_assert(std::endian::native == std::endian::little);
template <uint32_t Size> Slot load_element(ArrayObject* a, uint32_t index) {
  Slot s{.bits = 0};
  std::memcpy(&s, a->data() + size_t(index) * Size, Size);
  return s;
}
template <uint32_t Size> void store_element(ArrayObject* a, uint32_t index, Slot s) {
  std::memcpy(a->data() + size_t(index) * Size, &s, Size);
}

// Calls `f` with the element size `size` (1, 2, 4 or 8) as a constant.
template <class F> decltype(auto) with_element_size(uint32_t size, F&& f) {
  switch (size) {
  case 1: return f(std::integral_constant<uint32_t, 1>{});
  case 2: return f(std::integral_constant<uint32_t, 2>{});
  case 4: return f(std::integral_constant<uint32_t, 4>{});
  default: return f(std::integral_constant<uint32_t, 8>{});
  }
}

// The same for a size known only at run time.
inline Slot load_element(ArrayObject* a, uint32_t index, uint32_t size) {
  return with_element_size(size, [&](auto n) { return load_element<n()>(a, index); });
}
inline void store_element(ArrayObject* a, uint32_t index, uint32_t size, Slot s) {
  with_element_size(size, [&](auto n) { store_element<n()>(a, index, s); });
}

// Writes the low `size` bytes of `s` to every element of `a`.
inline void fill_elements(ArrayObject* a, uint32_t size, Slot s) {
  with_element_size(size, [&](auto n) {
    for (uint32_t i = 0; i < a->length; ++i)
      store_element<n()>(a, i, s);
  });
}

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

// The longest array the heap allocates (2 GiB of references).
inline constexpr uint32_t kMaxArrayLength = 1u << 28;

// The layout of a struct or array type, computed once per type.
struct ObjectLayout {
  const DefType* type = nullptr;
  uint32_t count = 0;        // fields of a struct; unused for arrays
  uint32_t element_size = 0; // of an array's elements; unused for structs
  bool scanned = false;
};

// The value bits a field or element slot of storage `packed` holds.
inline constexpr uint32_t value_mask(Packed packed) {
  return packed == Packed::None ? UINT32_MAX : (1u << packed_bits(packed)) - 1;
}

} // namespace orvel::wasm
