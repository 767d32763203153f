#pragma once
// Hard-link sets: newc writers give the data to one member only (the last),
// so members made empty before it wait in run.links to be linked to it.
#include "core/run_state.h"

namespace pondrel {

// For a member just made: without data it waits for its set's data; with
// data, the members waiting for it become links to it (or copies).
void link_set_member(Run& run);
// A trailer ends every set of its archive: the next may reuse the numbers.
void forget_link_sets(PendingLinks& links);

}  // namespace pondrel
