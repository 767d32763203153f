#pragma once
// A header whose signature alone is damaged, where the entry before it puts
// the next header.
#include "core/run_state.h"

namespace pondrel {

// At the aligned position after an entry: when the six bytes there are no
// signature but the rest is a well-formed header whose entry (or a chain of
// up to 16 more such) leads to a signature, moves `pos` onto it and says so.
bool take_damaged_signature(Run& run);

}  // namespace pondrel
