// The engine: what every module and store made from it shares, first of all
// the table of canonical types.
#pragma once

#include "wasm/types.h"

namespace orvel::wasm {

class Engine {
public:
  TypeTable& types() { return types_; }
  const TypeTable& types() const { return types_; }

private:
  TypeTable types_;
};

} // namespace orvel::wasm
