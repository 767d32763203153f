#pragma once
// The data of an entry whose header is in doubt, inside a stream where
// nothing past the window can be seen: copied window by window, and ended
// at the first header inside it that checks out.
#include "core/run_state.h"

namespace pondrel {

// With `pos` on the first data byte: writes the data to `target` (kNoHandle:
// passed over) up to its claimed size or to a header that checks out, which
// sets data_size and padding_found and prints the cut note.
Step copy_watched_data(Run& run, platform::Handle target);

}  // namespace pondrel
