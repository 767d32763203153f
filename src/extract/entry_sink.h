#pragma once
// Where the loop hands each entry it reads: the directory sink makes it
// beneath the start directory; others list it or put its data elsewhere.
#include "core/run_state.h"
#include "extract/entry_kind.h"

namespace pondrel {

struct EntrySink {
    // Starts with `pos` on the entry's header and leaves it after what the
    // entry consumed: the name, or the data and what a rule found after it.
    Step (*take)(Run& run, EntryKind kind);
};

}  // namespace pondrel
