#pragma once
// Size fields that the bytes of the header itself show to be damaged, taken
// back from what surrounds them while the header is decoded.
#include "core/run_state.h"

namespace pondrel {

// A name size whose last byte is no NUL, the name itself NUL-terminated:
// the name's own length says where the data starts.
void mend_name_size(Run& run);
// A file size field the parser stops inside: the data runs to the next
// signature, less its padding; a directory has none.
void mend_file_size(Run& run);

}  // namespace pondrel
