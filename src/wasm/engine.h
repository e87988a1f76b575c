// The engine: the features it accepts and its table of canonical types, shared
// by every module and store made from it.
#pragma once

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

private:
  Config config_;
  TypeTable types_;
};

} // namespace orvel::wasm
