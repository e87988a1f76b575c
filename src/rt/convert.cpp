/*
 * Reads engine values as host values and makes texts, each failure an engine error: read_bool and
 * read_array check the value's kind first, then its content, and return the first failure; texts
 * are made or joined as the engine's extern references, and memory_of finds the caller's exported
 * linear memory.
 */
#include "rt/convert.h"

namespace orvel::rt {

using wasm::Val;

wasm::Error read_failure(const char* message) {
  return error(message);
}

Result<bool> read_bool(Val value) {
  auto i = read_i32(value);
  if (!i) return std::unexpected(i.error());
  // Any i32 other than 0 or 1 is refused, so 2 fails rather than reading as true.
  if (*i != 0 && *i != 1) return std::unexpected(error("bool should be 0 or 1"));
  return *i == 1;
}

Result<wasm::ArrayRef> read_array(Val value) {
  // Three checks in order: the kind, then a null reference, then whether the reference is an
  // array.
  if (value.kind() != Val::Kind::AnyRef) return std::unexpected(error("array is not an anyref"));
  auto ref = value.anyref();
  if (!ref) return std::unexpected(error("array is null"));
  auto array = wasm::as_array(*ref);
  if (!array) return std::unexpected(error("array is not an array"));
  return *array;
}

Result<Val> new_text(wasm::Store& store, std::string_view head, std::string_view tail) {
  auto ref = wasm::ExternRef::new_(store, head, tail);
  if (!ref) return std::unexpected(ref.error());
  return Val::externref(*ref);
}

namespace {

Result<Val> concat(wasm::Store& store, wasm::ExternRef head, wasm::ExternRef tail) {
  auto ref = wasm::ExternRef::concat(store, head, tail);
  if (!ref) return std::unexpected(ref.error());
  return Val::externref(*ref);
}

} // namespace

Result<Val> concat_texts(wasm::Store& store, Val head, Val tail) {
  auto a = read_extern(head);
  if (!a) return std::unexpected(a.error());
  auto b = read_extern(tail);
  if (!b) return std::unexpected(b.error());
  return concat(store, *a, *b);
}

// The two texts are joined only here, when the host value becomes an engine value.
Result<Val> Wasmable<Concatenation>::to_val(const Concatenation& text, const Runtime&,
                                            wasm::Store& store) {
  return concat(store, text.head, text.tail);
}

std::optional<wasm::Memory> memory_of(const wasm::Caller& caller) {
  auto item = caller.get_export("memory");
  // Without an export named "memory" there is no memory.
  if (!item) return std::nullopt;
  return item->memory();
}

} // namespace orvel::rt
