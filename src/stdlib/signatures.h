// The standard library's table: each entry's name, the function type that
// programs see (its source type) and the type with which the runtime defines
// it (its runtime type: the environment, then the source inputs). The type
// checker declares every entry as a global; the runtime attaches the host
// behaviour to each name.
#pragma once

#include <memory>
#include <unordered_map>

#include "ast/type.h"
#include "utils/symbol.h"

namespace orvel::stdlib {

struct Signature {
  Symbol name;
  Type src;
  // The host function also receives the context of the engine call.
  bool with_context = false;

  Type src_type() const { return src; }
  // The source type with the unit environment in front of the inputs.
  Type rt_type() const;
};

using Table = std::unordered_map<Symbol, std::shared_ptr<const Signature>>;

// The 16 entries, built once on first use.
const Table& stdlib();

} // namespace orvel::stdlib
