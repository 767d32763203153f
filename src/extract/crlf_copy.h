#pragma once
// Copying the data of a file that went through a text-mode transfer.
#include "core/run_state.h"

namespace pondrel {

// Writes `data_size` bytes of data with every CR LF made LF again, from the
// window as the plain copy does; the target stays open.
Step copy_crlf_data(Run& run, platform::Handle target);

}  // namespace pondrel
