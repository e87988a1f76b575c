// Escape analysis: allocations whose objects cannot be reached from outside
// the function move from the heap to the stack.
//
// Besides the parameters, call operands and returned places, objects stored
// into a struct, cast, or written through a projection count as escaping:
// the pointer analysis follows neither struct fields nor casts, and the
// object a projection writes into may be one it does not know.
// So does an allocation in a loop whose earlier object may still be read
// when it runs again: the interpreter could not reuse its stack entry.
// Reachability follows the solved points-to rows of every reached object,
// not only the type structure of the escaping places.
#pragma once

#include "bc/types.h"
#include "tir/tcx.h"

namespace orvel::bc::escape {

// Whether an allocation moved from Heap to Stack.
bool escape_analysis(const tir::Tcx& tcx, Function& function);

} // namespace orvel::bc::escape
