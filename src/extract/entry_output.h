#pragma once
// Turning one decoded entry into a directory or a file with its data.
#include "archive/source_window.h"

namespace pondrel {

struct Run;

// Each starts with `pos` on the entry's header and leaves it after what the
// entry consumed: the name for a directory, the data for a file.
Step extract_directory(Run& run);
Step extract_file(Run& run);
// Devices, FIFOs and sockets are never made; their data is passed over.
Step pass_over_special(Run& run);

}  // namespace pondrel
