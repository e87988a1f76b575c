/*
 * Finds a canonical type's first module type index by linear scan.
 */
#include "wasm/module.h"

namespace orvel::wasm {

uint32_t Module::type_index(const DefType* def) const {
  for (uint32_t i = 0; i < types.size(); ++i)
    if (types[i] == def) return i;
  return kNoIndex;
}

} // namespace orvel::wasm
