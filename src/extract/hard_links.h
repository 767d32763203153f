#pragma once
// Hard-link sets: newc writers give the data to one member only, most often
// the last. Members made empty before it wait in run.links to be linked to
// it; a member written with the data while more may come is kept there for
// them to be linked to.
#include "core/run_state.h"

namespace pondrel {

// For a member just made as `file`: without data it waits for its set's
// data, or is linked to the member holding it; with data, the members
// waiting for it become links to it (or copies).
void link_set_member(Run& run, const platform::FileId& file);
// Whether the member about to be made, without data, already names the
// file of its set's data under another spelling ("./a" for "a"): making it
// would cut that file.
bool names_written_member(const Run& run);
// Gives the entry about to be made, a member of a set that carries data,
// the name of a member of its set made empty and waiting for the data;
// false when none waits.
bool take_waiting_name(Run& run);
// A later entry made its target where `file` was: the member remembered
// under that name is gone, and the later entry wins.
void forget_replaced_member(PendingLinks& links, const platform::FileId& file);
// A trailer, or the end of the source, ends every set of its archive: the
// next may reuse the numbers. A set whose members all came without data is
// made one file, each later member linked to its first.
void end_link_sets(Run& run);

}  // namespace pondrel
