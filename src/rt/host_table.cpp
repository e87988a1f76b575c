#include "rt/host_table.h"

#include <unordered_map>

#include "rt/convert.h"
#include "utils/panic.h"

namespace orvel::rt {
namespace {

namespace host = stdlib::host;

// The entries that receive the caller's context.
HostResult<std::string_view> alloc_string(HostContext& context, std::int32_t offset,
                                          std::int32_t length) {
  if (!context.memory) return host::alloc_string(nullptr, offset, length);
  auto bytes = context.memory->data();
  std::span<const std::uint8_t> memory(bytes.data(), bytes.size());
  return host::alloc_string(&memory, offset, length);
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

using Table = std::unordered_map<Symbol, std::shared_ptr<const WasmFunc>>;

template <auto F> void add(Table& table, const char* name) {
  table.emplace(Symbol::new_(name), std::make_shared<const TypedFunc<F>>());
}

const Table& table() {
  static const Table entries = [] {
    Table t;
    add<&alloc_string>(t, "alloc_string");
    add<&concat_string>(t, "concat_string");
    add<&host::print>(t, "print");
    add<&host::println>(t, "println");
    add<&host::putb>(t, "putb");
    add<&host::int_to_string>(t, "int_to_string");
    add<&host::float_to_string>(t, "float_to_string");
    add<&host::assert_>(t, "assert");
    add<&host::args>(t, "args");
    add<&host::read_file>(t, "read_file");
    add<&host::nth_char>(t, "nth_char");
    add<&len_f32>(t, "len_f32");
    add<&len_f32_2>(t, "len_f32_2");
    add<&host::log>(t, "log");
    add<&host::exp>(t, "exp");
    add<&host::sigmoid>(t, "sigmoid");
    return t;
  }();
  return entries;
}

} // namespace

std::shared_ptr<const WasmFunc> host_function(Symbol name) {
  auto it = table().find(name);
  if (it == table().end()) panic("no entry found for key");
  return it->second;
}

} // namespace orvel::rt
