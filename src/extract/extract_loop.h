#pragma once

namespace pondrel {

struct Run;
struct EntrySink;

// Walks the source entry by entry, handing each to `sink`, until the run
// ends, normally or not.
void extract_all(Run& run, const EntrySink& sink);

}  // namespace pondrel
