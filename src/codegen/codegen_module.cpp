/*
 * Builds one WebAssembly module through the encoder, giving each function, struct and array type
 * one index by looking up its shape in a hash map before asking the encoder for a new one. Engine
 * types from the runtime are turned into module type indices, memoized by their definition
 * pointer. ImportList keeps its import entries encoded with fixed positions, and the module
 * constructor imports them before anything else, so an import's position is its function index.
 * Afterwards, define, op_helper_index, declare_func_ref and place_string add to the module, and
 * finish emits the element segment, the memory and the bytes.
 */
#include "codegen/codegen_module.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "codegen/host_types.h"
#include "utils/panic.h"

namespace orvel::rt {

using wasm::FieldType;
using wasm::HeapKind;
using wasm::HeapType;
using wasm::ValType;

namespace {

// The WebAssembly page size; finish rounds the data up to whole pages of it.
constexpr uint32_t kPageSize = 65536;

FieldType mutable_field(ValType type) {
  return {{type}, true};
}

// Equal types hash equal; for references, the heap kind, nullability and any type index are folded
// in, and collisions are settled by the maps' equality.
std::size_t hash_val(ValType type) {
  std::size_t h = static_cast<std::size_t>(type.kind());
  if (!type.is_ref()) return h;
  HeapType heap = type.heap();
  // The heap kind is doubled so that the nullable bit occupies its own low bit.
  h = h * 31 + static_cast<std::size_t>(heap.kind()) * 2 + type.nullable();
  if (heap.kind() == HeapKind::Index) h = h * 31 + heap.index();
  return h;
}

// Every module-index reference is nullable, so fields and locals of these types can start as null.
ValType ref_to(uint32_t index) {
  return ValType::ref(HeapType::index(index), true);
}

} // namespace

std::size_t CodegenModule::KeyHash::operator()(const FuncKey& key) const noexcept {
  std::size_t h = hash_val(key.result);
  // The parameters are folded in order onto the result's hash, so swapped parameter lists usually
  // hash differently.
  for (ValType p : key.params)
    h = h * 1000003 + hash_val(p);
  return h;
}

std::size_t CodegenModule::KeyHash::operator()(const FieldType& field) const noexcept {
  return (hash_val(field.storage.type) * 7 + static_cast<std::size_t>(field.storage.packed)) * 2 +
         field.mutable_;
}

std::size_t
CodegenModule::KeyHash::operator()(const std::vector<FieldType>& fields) const noexcept {
  // Starting from the count keeps a list apart from its prefixes.
  std::size_t h = fields.size();
  for (const FieldType& f : fields)
    h = h * 1000003 + (*this)(f);
  return h;
}

// Lookup-or-create: the encoder allocates a type only the first time a parameter list and result
// are asked for.
uint32_t CodegenModule::func_ty_idx(std::span<const ValType> params, ValType result) {
  FuncKey key{{params.begin(), params.end()}, result};
  if (auto it = func_types_.find(key); it != func_types_.end()) return it->second;
  uint32_t index = encoder_.func_type(params, std::span(&result, 1));
  func_types_.emplace(std::move(key), index);
  return index;
}

uint32_t CodegenModule::gen_func_ty(std::span<const ValType> params, Type result) {
  return func_ty_idx(params, translate_ty(result));
}

// The key is copied because the map owns its vector; widest_struct_ only needs updating for new
// types, since equal lists have equal sizes.
uint32_t CodegenModule::wasm_struct_ty_idx(std::span<const FieldType> fields) {
  std::vector<FieldType> key(fields.begin(), fields.end());
  if (auto it = struct_types_.find(key); it != struct_types_.end()) return it->second;
  uint32_t index = encoder_.struct_type(fields);
  struct_types_.emplace(std::move(key), index);
  widest_struct_ = std::max(widest_struct_, fields.size());
  return index;
}

uint32_t CodegenModule::wasm_array_ty_idx(FieldType element) {
  if (auto it = array_types_.find(element); it != array_types_.end()) return it->second;
  uint32_t index = encoder_.array_type(element);
  array_types_.emplace(element, index);
  return index;
}

uint32_t CodegenModule::empty_struct_ty_idx() {
  return wasm_struct_ty_idx({});
}

uint32_t CodegenModule::closure_ty_idx() {
  const FieldType fields[] = {mutable_field(wasm::kFuncRef), mutable_field(wasm::kStructRef)};
  return wasm_struct_ty_idx(fields);
}

// For example, three methods give a struct of three mutable funcref fields; zero methods give the
// empty struct type.
uint32_t CodegenModule::method_table_ty_idx(std::size_t methods) {
  std::vector<FieldType> fields(methods, mutable_field(wasm::kFuncRef));
  return wasm_struct_ty_idx(fields);
}

const std::vector<ast::MethodSig>& CodegenModule::interface_sigs(Symbol interface) const {
  auto it = tcx_.globals.interfaces.find(interface);
  if (it == tcx_.globals.interfaces.end()) no_entry(interface.text(), "the interfaces");
  return it->second;
}

const std::vector<Symbol>& CodegenModule::method_table(Symbol interface, Symbol strukt) const {
  return tcx_.globals.method_table(interface, strukt);
}

uint32_t CodegenModule::struct_ty_idx(Type ty) {
  // Each element goes through translate_ty, so nested aggregates are stored as abstract references
  // and need a cast when read back.
  auto fields_of = [this](std::span<const Type> types) {
    std::vector<FieldType> fields;
    fields.reserve(types.size());
    for (Type t : types)
      fields.push_back(mutable_field(translate_ty(t)));
    return wasm_struct_ty_idx(fields);
  };
  if (const auto* tuple = ty.as<kind::Tuple>()) return fields_of(tuple->elems);
  if (const auto* strukt = ty.as<kind::Struct>()) {
    auto it = tcx_.globals.structs.find(strukt->name);
    if (it == tcx_.globals.structs.end()) no_entry(strukt->name.text(), "the structs");
    return fields_of(it->second);
  }
  if (ty.is<kind::Func>()) return closure_ty_idx();
  if (const auto* interface = ty.as<kind::Interface>()) {
    // The object and its method table; the interface must be known.
    interface_sigs(interface->name);
    const FieldType fields[] = {mutable_field(wasm::kStructRef), mutable_field(wasm::kStructRef)};
    return wasm_struct_ty_idx(fields);
  }
  panic(ty->debug() + " is not a struct");
}

uint32_t CodegenModule::array_ty_idx(Type ty) {
  const auto* array = ty.as<kind::Array>();
  if (array == nullptr) panic(ty->debug() + " is not an array");
  return wasm_array_ty_idx(mutable_field(translate_ty(array->elem)));
}

// An empty tuple is not concrete: it is the unit value and keeps its abstract type.
bool CodegenModule::is_concrete(Type ty) {
  if (const auto* tuple = ty.as<kind::Tuple>()) return !tuple->elems.empty();
  return ty.is<kind::Array>() || ty.is<kind::Func>() || ty.is<kind::Struct>() ||
         ty.is<kind::Interface>();
}

// For example, a tuple of two elements becomes a nullable reference to a struct of two mutable
// fields of their abstract types.
ValType CodegenModule::gen_ty(Type ty) {
  if (ty.is<kind::Hole>()) unreachable();
  if (!is_concrete(ty)) return translate_ty(ty);
  return ref_to(ty.is<kind::Array>() ? array_ty_idx(ty) : struct_ty_idx(ty));
}

// Memoized by definition pointer; struct fields and function parameters are converted recursively
// through convert_engine_ty before the outer type is created.
uint32_t CodegenModule::convert_def(const wasm::DefType* def) {
  if (auto it = imported_types_.find(def); it != imported_types_.end()) return it->second;
  uint32_t index = 0;
  switch (def->kind) {
  case wasm::DefKind::Struct: {
    std::vector<FieldType> fields;
    for (const FieldType& f : def->fields)
      fields.push_back(convert_engine_field_ty(f));
    index = wasm_struct_ty_idx(fields);
    break;
  }
  case wasm::DefKind::Array:
    index = wasm_array_ty_idx(convert_engine_field_ty(def->element()));
    break;
  case wasm::DefKind::Func: {
    // A function type key has exactly one result, so engine functions with any other count cannot
    // be represented.
    if (def->results.size() != 1) panic("runtime function without exactly one result");
    std::vector<ValType> params;
    for (ValType p : def->params)
      params.push_back(convert_engine_ty(p));
    index = func_ty_idx(params, convert_engine_ty(def->results[0]));
    break;
  }
  }
  imported_types_.emplace(def, index);
  return index;
}

// Non-reference types pass unchanged; a definition becomes a nullable reference to its module
// index, and an abstract heap type is made nullable.
ValType CodegenModule::convert_engine_ty(ValType type) {
  if (!type.is_ref()) return type;
  HeapType heap = type.heap();
  if (heap.kind() == HeapKind::Def) return ref_to(convert_def(heap.def()));
  if (!heap.is_abstract()) panic("engine type refers to a module type index");
  return ValType::ref(heap, true);
}

FieldType CodegenModule::convert_engine_field_ty(FieldType field) {
  field.storage.type = convert_engine_ty(field.storage.type);
  return field;
}

// A type gets its ordinal the first time any import uses it: with types A, B already seen, another
// import of A is encoded as ordinal 0.
std::vector<uint8_t> ImportList::encode(const Import& import) {
  auto [it, fresh] = ordinals_.try_emplace(import.type, uint32_t(types_.size()));
  if (fresh) types_.push_back(import.type);
  std::vector<uint8_t> out;
  wasm::Encoder::encode_import(out, import.module.text(), import.name.text(), it->second);
  return out;
}

void ImportList::set(const Import& import) {
  std::vector<uint8_t> bytes = encode(import);
  auto [it, fresh] = positions_.try_emplace(import.name, uint32_t(entries_.size()));
  if (fresh) {
    entries_.push_back(import);
    offsets_.push_back(uint32_t(encoded_.size()));
    encoded_.insert(encoded_.end(), bytes.begin(), bytes.end());
    return;
  }
  // Replacing in place: with offsets 0, 10, 25 and 40 bytes in all, a 20-byte replacement of entry
  // 1 (15 bytes) gives shift 5, moves the 15-byte tail from 25 to 30, and sets offsets[2] to 30.
  uint32_t k = it->second;
  entries_[k] = import;
  uint32_t begin = offsets_[k];
  uint32_t end = k + 1 < offsets_.size() ? offsets_[k + 1] : uint32_t(encoded_.size());
  // The entries after it move once, by the difference in size.
  auto shift = int64_t(bytes.size()) - int64_t(end - begin);
  size_t tail = encoded_.size() - end;
  // Growing before the move gives the tail room; shrinking only after it keeps the tail's bytes
  // until they have moved.
  if (shift > 0) encoded_.resize(encoded_.size() + size_t(shift));
  std::memmove(encoded_.data() + begin + bytes.size(), encoded_.data() + end, tail);
  if (shift < 0) encoded_.resize(encoded_.size() - size_t(-shift));
  std::copy(bytes.begin(), bytes.end(), encoded_.begin() + begin);
  for (size_t j = k + 1; j < offsets_.size(); ++j)
    offsets_[j] = uint32_t(offsets_[j] + shift);
}

std::optional<uint32_t> ImportList::position(Symbol name) const {
  auto it = positions_.find(name);
  if (it == positions_.end()) return std::nullopt;
  return it->second;
}

CodegenModule::CodegenModule(const tir::Tcx& tcx, const ImportList& imports)
    : tcx_(tcx), imports_(imports) {
  // The entries as the list encoded them when each type's index is its
  // ordinal, as it is when the types are converted in their order first.
  bool ordinal = true;
  for (size_t k = 0; k < imports.types().size(); ++k)
    ordinal = convert_def(imports.types()[k]) == k && ordinal;
  if (ordinal) {
    // Fast path: every ordinal equals its module index, so the list's encoded bytes are valid here
    // as they are.
    encoder_.import_funcs(imports.encoded(), uint32_t(imports.entries().size()));
    return;
  }
  // Slow path: each import is encoded again with its type's module index.
  for (const Import& import : imports.entries())
    encoder_.import_func(import.module.text(), import.name.text(), convert_def(import.type));
}

// The defined function is checked first; otherwise an import's list position is its function
// index, since the constructor imported them first.
std::optional<uint32_t> CodegenModule::func_index(Symbol name) const {
  if (defined_ && defined_->first == name) return defined_->second;
  return imports_.position(name);
}

// Memoized by the helper's address; both parameters have the helper's operand type.
uint32_t CodegenModule::op_helper_index(const OpHelper& helper) {
  if (auto it = helper_indices_.find(&helper); it != helper_indices_.end()) return it->second;
  wasm::ValType params[] = {operand_type(helper), operand_type(helper)};
  uint32_t type = func_ty_idx(params, result_type(helper));
  uint32_t index = encoder_.import_func(kOpHelperModule, helper.name, type);
  helper_indices_.emplace(&helper, index);
  return index;
}

// A type without known fields (no field list) is not unit-only.
bool CodegenModule::unit_only(Type ty) const {
  const std::vector<Type>* fields = tcx_.fields(ty);
  return fields != nullptr && fields->empty();
}

void CodegenModule::define(Symbol name, uint32_t type, std::span<const ValType> locals,
                           std::span<const uint8_t> body) {
  uint32_t index = encoder_.function(type, locals, body);
  defined_.emplace(name, index);
  encoder_.export_(name.text(), wasm::ExternKind::Func, index);
}

// A linear scan keeps each function in the declarative segment once.
void CodegenModule::declare_func_ref(uint32_t func) {
  for (uint32_t f : declared_refs_)
    if (f == func) return;
  declared_refs_.push_back(func);
}

// Literals are laid end to end: "ab" then "cde" are placed at offsets 0 and 2, leaving
// data_offset_ at 5; offsets and lengths must fit an i32.
uint32_t CodegenModule::place_string(std::string_view text) {
  constexpr auto kMax = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
  if (data_offset_ > kMax) panic("offset > i32::MAX");
  if (text.size() > kMax) panic("len > i32::MAX");
  auto offset = static_cast<uint32_t>(data_offset_);
  encoder_.data(offset, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  data_offset_ += text.size();
  return offset;
}

std::vector<uint8_t> CodegenModule::finish() {
  encoder_.declare(declared_refs_);
  encoder_.export_("memory", wasm::ExternKind::Memory, 0);
  // The literals must fit in the memory's initial pages.
  uint64_t pages = std::max<uint64_t>(1, (data_offset_ + kPageSize - 1) / kPageSize);
  encoder_.memory({.min = static_cast<uint32_t>(pages), .max = std::nullopt});
  return encoder_.finish();
}

} // namespace orvel::rt
