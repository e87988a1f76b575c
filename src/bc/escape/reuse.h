// Which allocations may reuse the object of their previous run. A stack
// entry's handle lives only in locals, but a statement in a loop runs many
// times, and a fresh entry per run would keep every earlier one until the
// frame ends. An allocation statement may overwrite the object of its previous
// run when that object can no longer be read: its handle is only ever copied
// from local to local (never stored into an object, passed, returned, compared
// or cast), and none of the locals it can be copied into is live after the
// statement, except the statement's own target, which the new handle replaces.
#pragma once

#include <vector>

#include "bc/types.h"

namespace orvel::bc::escape {

// By block, then by statement: whether the statement is an allocation at
// `loc` whose object may be reused by its next run.
std::vector<std::vector<bool>> reusable_allocs(const Function& function, AllocLoc loc);

} // namespace orvel::bc::escape
