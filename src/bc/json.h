// The JSON form of the bytecode, as written by the IR dumps: records as
// objects keyed by field name, enumerations with data externally tagged.
#pragma once

#include "bc/types.h"
#include "utils/json.h"

namespace orvel::bc {

// The program: an array of its functions.
void write_json(utils::JsonWriter& out, const Program& program);
void write_json(utils::JsonWriter& out, const Function& function);

} // namespace orvel::bc
