// The linker: host functions and instantiated modules under (module, name),
// and the resolution of a module's imports against them.
#pragma once

#include "wasm/error.h"
#include "wasm/func.h"
#include "wasm/module.h"

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace orvel::wasm {

class Engine;
class Store;
struct FuncInst;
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
  // The function `im` names, in `store`.
  std::expected<FuncInst*, Error> resolve(Store& store, const FuncImport& im);

  Engine& engine_;
  // Items are found by (module, name) without building strings.
  using Key = std::pair<std::string, std::string>;
  using KeyView = std::pair<std::string_view, std::string_view>;
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(KeyView key) const {
      size_t h = std::hash<std::string_view>{}(key.first);
      return h ^
             (std::hash<std::string_view>{}(key.second) + 0x9e3779b97f4a7c15 + (h << 6) + (h >> 2));
    }
  };
  struct KeyEqual {
    using is_transparent = void;
    bool operator()(KeyView a, KeyView b) const { return a == b; }
  };
  std::unordered_map<Key, Item, KeyHash, KeyEqual> items_;

  // The import chunks checked last, by position, with the functions their
  // entries resolved to in the store of serial `checked_in_`. Definitions
  // are never replaced, so a module with the same chunk in a position takes
  // its functions from here: modules that share their import chunks link
  // each only once.
  struct Checked {
    Imports::Chunk chunk;
    std::vector<FuncInst*> funcs;
  };
  // The functions `chunk`'s entries name, in `store`, with their types checked.
  std::expected<std::vector<FuncInst*>, Error> check(Store& store, const ImportChunk& chunk);
  std::vector<Checked> checked_;
  uint64_t checked_in_ = 0;
};

} // namespace orvel::wasm
