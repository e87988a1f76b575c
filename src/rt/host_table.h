// The engine-callable form of each standard-library entry, by name.
#pragma once

#include <memory>

#include "rt/runtime.h"

namespace orvel::rt {

// The adapter of the standard-library entry `name` (panics for another name).
std::shared_ptr<const WasmFunc> host_function(Symbol name);

} // namespace orvel::rt
