// Which stack allocations may reuse their entry. A stack entry's handle lives
// only in locals, but a statement in a loop runs many times, and a fresh entry
// per run would keep every earlier one until the frame ends. An allocation
// statement may overwrite the entry of its previous run when that entry can no
// longer be read: its handle is only ever copied from local to local (never
// stored into an object, passed, returned, compared or cast), and none of the
// locals it can be copied into is live after the statement, except the
// statement's own target, which the new handle replaces.
#pragma once

#include <vector>

#include "bc/types.h"

namespace orvel::rt {

// By block, then by statement: whether the statement is a stack allocation
// whose entry may be reused by its next run.
std::vector<std::vector<bool>> reusable_stack_allocs(const bc::Function& function);

} // namespace orvel::rt
