// The engine: the features it accepts and its table of canonical types, shared
// by every module and store made from it.
//
// The engine's public face is this header and engine/store/linker/module/
// func/value/objects/gc/trap/error.h, with the format library (types,
// opcodes, encoder, reader, validator, printer); everything in internal/ is
// its own. The runtime runs on any engine that provides, behind the same
// declarations: canonical (hash-consed) defined types, so that equal types
// are one pointer; a Store with a GC heap that scans the native stack and
// TracedAllocator memory; a Linker of host functions and instantiated
// modules under (module, name); Func::call with argument and result checks;
// Val over i32, f32 and struct, array, extern and function references; field
// and element access with the cached reads of objects.h; HostCallLevel's
// shared call-depth limit; and traps as error values with the texts of
// trap.h. The inline bodies of value.h and objects.h read the object
// representation of repr.h: another engine supplies its own there.
#pragma once

#include "wasm/imports.h"
#include "wasm/types.h"

namespace orvel::wasm {

struct Config {
  bool gc = false;
  bool function_references = false;
};

class Engine {
public:
  explicit Engine(Config config = {}) : config_(config) {}
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  const Config& config() const { return config_; }
  TypeTable& types() { return types_; }
  // The imports of the module decoded last, for the next to share.
  LastImports& last_imports() { return last_imports_; }

private:
  Config config_;
  TypeTable types_;
  LastImports last_imports_;
};

} // namespace orvel::wasm
