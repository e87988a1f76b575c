// The linker: host functions and instantiated modules under (module, name),
// and the resolution of a module's imports against them.
#pragma once

#include "wasm/error.h"
#include "wasm/func.h"
#include "wasm/module.h"

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace orvel::wasm {

class Engine;
class Store;
struct HostFunc;
struct InstanceData;

// An instantiated module.
class Instance {
public:
  explicit Instance(InstanceData* data) : data_(data) {}
  std::optional<Extern> get_export(std::string_view name) const;

private:
  InstanceData* data_;
};

class Linker {
public:
  explicit Linker(Engine& engine) : engine_(engine) {}

  // Defines a host function of function type `type`, with `data` for the
  // host to find it by (Func::host_data). A callback that holds references
  // must keep them in memory the collector scans (gc.h).
  std::expected<void, Error> define(std::string_view module, std::string_view name,
                                    const DefType* type, HostCallback callback,
                                    const void* data = nullptr);
  // Instantiates `module` in `store`, resolving each import by (module, name)
  // among the definitions, with its type checked, and defines its exports
  // under `module_name`.
  std::expected<Instance, Error> instantiate(Store& store, std::string_view module_name,
                                             const Module& module);
  // The item defined under (module, name), as an item of `store`.
  std::optional<Extern> get(Store& store, std::string_view module, std::string_view name);

private:
  using Item = std::variant<std::shared_ptr<const HostFunc>, Extern>;
  std::expected<void, Error> insert(std::string_view module, std::string_view name, Item item);

  Engine& engine_;
  using Key = std::pair<std::string, std::string>;
  std::map<Key, Item> items_;
};

} // namespace orvel::wasm
