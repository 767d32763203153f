#pragma once
// File data past the window: moved by the kernel where it can, else read,
// translated and written through the run's chunk buffer.
#include <cstdint>

#include "core/run_state.h"

namespace pondrel {

// Adds `n` data bytes to the sum a 070702 header's c_check is compared with;
// nothing for other entries.
void sum_data(Run& run, const unsigned char* bytes, uint32_t n);

// The lines and fatal stop of a target that took fewer bytes than it was
// given (or failed at its close), with the system's `error`.
Step write_failed(Run& run, long error);

// With `pos` at the end of a used-up window and `owed` bytes of the entry
// still to come, carries all whole windows of them to `target` (none: passed
// over) and refills the window with what follows, exactly as refilling it
// piece by piece would have left it, P1 cases included. Lowers `owed`.
Step copy_past_window(Run& run, platform::Handle target, uint32_t& owed);

}  // namespace pondrel
