#include "rt/host_table.h"

#include <unordered_map>

#include "rt/convert.h"
#include "stdlib/signatures.h"
#include "utils/panic.h"

namespace orvel::rt {
namespace {

// The host functions of the table's rows: the adapters here, and
// stdlib/host.h's functions for the others.
namespace impl {

using namespace stdlib::host;

// The entries that receive the caller's context.
HostResult<std::string_view> alloc_string(HostContext& context, std::int32_t offset,
                                          std::int32_t length) {
  if (!context.memory) return stdlib::host::alloc_string(nullptr, offset, length);
  auto bytes = context.memory->data();
  std::span<const std::uint8_t> memory(bytes.data(), bytes.size());
  return stdlib::host::alloc_string(&memory, offset, length);
}

// Concatenation works on the engine's texts, to append in place.
Concatenation concat_string(wasm::ExternRef a, wasm::ExternRef b) {
  return {a, b};
}

std::int32_t len_f32(HostContext&, ListView<float> a) {
  return static_cast<std::int32_t>(a.array.len());
}

std::int32_t len_f32_2(HostContext&, ListView<ListView<float>> a) {
  return static_cast<std::int32_t>(a.array.len());
}

} // namespace impl

using Table = std::unordered_map<Symbol, std::shared_ptr<const WasmFunc>>;

template <auto F> void add(Table& table, const char* name) {
  table.emplace(Symbol::new_(name), std::make_shared<const TypedFunc<F>>());
}

const Table& table() {
  static const Table entries = [] {
    Table t;
#define X(name, host, inputs, output, taint_sink) add<&impl::host>(t, name);
    ORVEL_STDLIB(X)
#undef X
    return t;
  }();
  return entries;
}

} // namespace

std::shared_ptr<const WasmFunc> host_function(Symbol name) {
  auto it = table().find(name);
  if (it == table().end()) no_entry(name.text(), "the standard library's host functions");
  return it->second;
}

} // namespace orvel::rt
