// The codes of the binary format that the encoder writes and the decoder
// reads: the header, the type codes and the section ids. Instruction opcodes
// are in opcodes.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>

#include "wasm/types.h"

namespace orvel::wasm::binary {

inline constexpr uint8_t kMagic[] = {0x00, 0x61, 0x73, 0x6D};
inline constexpr uint32_t kVersion = 1;

// A kind of the type model and its code.
template <typename Kind> struct Coded {
  Kind kind;
  uint8_t code;
};

// The number types.
inline constexpr Coded<ValType> kNumTypes[] = {
    {ValType::i32(), 0x7F}, {ValType::i64(), 0x7E}, {ValType::f32(), 0x7D}, {ValType::f64(), 0x7C}};

// The abstract heap types, whose codes are also the codes of the nullable
// references to them (a negative s33 where a heap type is read).
inline constexpr Coded<HeapKind> kAbstractHeaps[] = {
    {HeapKind::Func, 0x70}, {HeapKind::Extern, 0x6F}, {HeapKind::Any, 0x6E},
    {HeapKind::Eq, 0x6D},   {HeapKind::Struct, 0x6B}, {HeapKind::Array, 0x6A},
    {HeapKind::None, 0x71}, {HeapKind::NoFunc, 0x73}, {HeapKind::NoExtern, 0x72}};

// The other codes of types and type definitions.
enum TypeCode : uint8_t {
  kRefNull = 0x63, // then a heap type
  kRef = 0x64,     // then a heap type
  kI8 = 0x78,      // packed storage types
  kI16 = 0x77,
  kEmptyBlock = 0x40,
  // Types the engine does not support, read only to say so.
  kV128 = 0x7B,
  kI31 = 0x6C,
  kExn = 0x69,
  kNoExn = 0x74,
  // The forms of a type definition.
  kFuncForm = 0x60,
  kStructForm = 0x5F,
  kArrayForm = 0x5E,
  kSubFinalForm = 0x4F,
  kSubForm = 0x50,
  kRecForm = 0x4E,
};

// Both tables hold every kind that has a code, in the order of its enum.
template <typename Kind, std::size_t N>
constexpr bool in_enum_order(const Coded<Kind> (&table)[N], std::size_t kinds) {
  for (std::size_t i = 0; i < N; ++i) {
    if constexpr (std::is_same_v<Kind, ValType>) {
      if (table[i].kind.kind() != ValKind(i)) return false;
    } else if (table[i].kind != Kind(i)) {
      return false;
    }
  }
  return N == kinds;
}
static_assert(in_enum_order(kNumTypes, std::size_t(ValKind::Ref)));
static_assert(in_enum_order(kAbstractHeaps, std::size_t(HeapKind::Index)));

// The code of a number type; none for a reference or bot.
constexpr std::optional<uint8_t> num_code(ValKind kind) {
  if (std::size_t(kind) >= std::size(kNumTypes)) return std::nullopt;
  return kNumTypes[std::size_t(kind)].code;
}

// The code of an abstract heap type; none for a type index or a defined type.
constexpr std::optional<uint8_t> abstract_code(HeapKind kind) {
  if (std::size_t(kind) >= std::size(kAbstractHeaps)) return std::nullopt;
  return kAbstractHeaps[std::size_t(kind)].code;
}

// The entry of `table` with `code`.
template <typename Kind, std::size_t N>
constexpr std::optional<Kind> with_code(const Coded<Kind> (&table)[N], uint8_t code) {
  for (const Coded<Kind>& entry : table)
    if (entry.code == code) return entry.kind;
  return std::nullopt;
}

// The sections by id, with their names and their place in the order that a
// module must follow (0 for custom sections, which may come anywhere).
enum class SectionId : uint8_t {
  Custom,
  Type,
  Import,
  Function,
  Table,
  Memory,
  Global,
  Export,
  Start,
  Element,
  Code,
  Data,
  DataCount,
  Tag,
};

struct Section {
  SectionId id;
  const char* name;
  int rank;
};

inline constexpr Section kSections[] = {{SectionId::Custom, "custom", 0},
                                        {SectionId::Type, "type", 1},
                                        {SectionId::Import, "import", 2},
                                        {SectionId::Function, "function", 3},
                                        {SectionId::Table, "table", 4},
                                        {SectionId::Memory, "memory", 5},
                                        {SectionId::Global, "global", 7},
                                        {SectionId::Export, "export", 8},
                                        {SectionId::Start, "start", 9},
                                        {SectionId::Element, "element", 10},
                                        {SectionId::Code, "code", 12},
                                        {SectionId::Data, "data", 13},
                                        {SectionId::DataCount, "data count", 11},
                                        {SectionId::Tag, "tag", 6}};

constexpr bool sections_by_id() {
  for (std::size_t i = 0; i < std::size(kSections); ++i)
    if (kSections[i].id != SectionId(i)) return false;
  return std::size(kSections) == std::size_t(SectionId::Tag) + 1;
}
static_assert(sections_by_id());

// The section with id `id`, or null for an unknown id.
constexpr const Section* section(uint8_t id) {
  return id < std::size(kSections) ? &kSections[id] : nullptr;
}

} // namespace orvel::wasm::binary
