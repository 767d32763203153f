#pragma once

namespace pondrel {

struct Run;

// Walks the source entry by entry until the run ends, normally or not.
void extract_all(Run& run);

}  // namespace pondrel
