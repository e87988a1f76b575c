// The WebAssembly module under construction for one compiled function: its
// deduplicated types, its imports, the function index map, the declared
// function references and the string literals of its data segments.
//
// Both tiers share one value representation: every engine function takes and
// returns the abstract types of `translate_ty`, and aggregates are structs and
// arrays whose fields hold abstract types. Compiled code keeps the concrete
// type of an aggregate (`gen_ty`) in its own locals and casts where a value
// comes out of an abstract slot.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ast/type.h"
#include "codegen/op_helpers.h"
#include "tir/tcx.h"
#include "utils/symbol.h"
#include "wasm/encoder.h"
#include "wasm/types.h"

namespace orvel::rt {

// A function the module imports: its engine type and where the linker finds it.
struct Import {
  const wasm::DefType* type;
  Symbol module;
  Symbol name;
};

// The functions a module imports, one per name, each at a fixed position:
// a name keeps its position when its import is replaced, and new names come
// last, so successive lists share their order. The list keeps its import
// section entries encoded, each naming its type by the type's ordinal in
// `types`, so that a module whose type indices of these types are their
// ordinals copies the entries whole.
class ImportList {
public:
  // Adds the import of `import.name`, or replaces it in its position.
  void set(const Import& import);
  std::span<const Import> entries() const { return entries_; }
  // The position of `name`'s import; absent when the list has none.
  std::optional<uint32_t> position(Symbol name) const;
  // Every type an import has had, in the order they first came.
  std::span<const wasm::DefType* const> types() const { return types_; }
  std::span<const uint8_t> encoded() const { return encoded_; }

private:
  std::vector<uint8_t> encode(const Import& import);

  std::vector<Import> entries_;
  std::unordered_map<Symbol, uint32_t> positions_;
  std::vector<const wasm::DefType*> types_;
  std::unordered_map<const wasm::DefType*, uint32_t> ordinals_;
  std::vector<uint8_t> encoded_;
  std::vector<uint32_t> offsets_; // of each entry in encoded_
};

class CodegenModule {
public:
  // Imports every function of `imports`, which must outlive the module.
  CodegenModule(const tir::Tcx& tcx, const ImportList& imports);

  uint32_t func_ty_idx(std::span<const wasm::ValType> params, wasm::ValType result);
  // The function type of `params` and one result: the abstract type of `result`.
  uint32_t gen_func_ty(std::span<const wasm::ValType> params, Type result);
  // Equal field lists share one type.
  uint32_t wasm_struct_ty_idx(std::span<const wasm::FieldType> fields);
  // The most fields of a struct type the module has.
  std::size_t widest_struct() const { return widest_struct_; }
  uint32_t wasm_array_ty_idx(wasm::FieldType element);
  // The struct type of a tuple, a named struct, a closure or an interface value.
  uint32_t struct_ty_idx(Type ty);
  uint32_t array_ty_idx(Type ty);
  // The struct type without fields (environments of functions without captures).
  uint32_t empty_struct_ty_idx();
  // Closures: field 0 the function, field 1 the environment.
  uint32_t closure_ty_idx();
  // A method table: one function per method of the interface.
  uint32_t method_table_ty_idx(std::size_t methods);
  // The method signatures of `interface`, in slot order.
  const std::vector<ast::MethodSig>& interface_sigs(Symbol interface) const;
  // The functions of `strukt`'s impl of `interface`, in slot order.
  const std::vector<Symbol>& method_table(Symbol interface, Symbol strukt) const;

  // The type compiled code keeps values of `ty` in: concrete for aggregates.
  wasm::ValType gen_ty(Type ty);
  // Whether a value of `ty` read from an abstract slot needs a cast to `gen_ty`.
  static bool is_concrete(Type ty);

  wasm::ValType convert_engine_ty(wasm::ValType type);
  wasm::FieldType convert_engine_field_ty(wasm::FieldType field);

  // The function index of `name`; absent when the module does not know it.
  std::optional<uint32_t> func_index(Symbol name) const;
  // The function index of `helper`, imported at its first use.
  uint32_t op_helper_index(const OpHelper& helper);
  // Whether every value of `ty` is the unit value: an empty tuple or struct.
  bool unit_only(Type ty) const;
  // Defines the module's one function and exports it under `name`.
  void define(Symbol name, uint32_t type, std::span<const wasm::ValType> locals,
              std::span<const uint8_t> body);
  // Declares `func` for ref.func, once.
  void declare_func_ref(uint32_t func);
  // Places `text` in the data and gives its offset.
  uint32_t place_string(std::string_view text);

  // The declarative element segment, the memory and its export, then the bytes.
  std::vector<uint8_t> finish();

private:
  // The module type index of a canonical engine type.
  uint32_t convert_def(const wasm::DefType* def);

  const tir::Tcx& tcx_;
  wasm::Encoder encoder_;
  std::unordered_map<const wasm::DefType*, uint32_t> imported_types_;
  struct FuncKey {
    std::vector<wasm::ValType> params;
    wasm::ValType result;
    friend bool operator==(const FuncKey&, const FuncKey&) = default;
  };
  struct KeyHash {
    std::size_t operator()(const FuncKey& key) const noexcept;
    std::size_t operator()(const std::vector<wasm::FieldType>& fields) const noexcept;
    std::size_t operator()(const wasm::FieldType& field) const noexcept;
  };
  std::unordered_map<FuncKey, uint32_t, KeyHash> func_types_;
  std::unordered_map<std::vector<wasm::FieldType>, uint32_t, KeyHash> struct_types_;
  std::unordered_map<wasm::FieldType, uint32_t, KeyHash> array_types_;
  const ImportList& imports_;
  // The defined function, once there is one.
  std::optional<std::pair<Symbol, uint32_t>> defined_;
  std::unordered_map<const OpHelper*, uint32_t> helper_indices_;
  std::vector<uint32_t> declared_refs_;
  uint64_t data_offset_ = 0;
  std::size_t widest_struct_ = 0;
};

} // namespace orvel::rt
