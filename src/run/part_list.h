#pragma once
// The LIST of -P/--parts: ranges N, N-, N-M and -M, comma-separated,
// counted from 1.
#include "core/run_state.h"

namespace pondrel {

// Adds the ranges of `text` to `list`; false, with `list` as it was, for a
// LIST that is empty, holds anything else, a 0, or a range that runs back.
bool read_part_list(const char* text, PartList& list);

}  // namespace pondrel
