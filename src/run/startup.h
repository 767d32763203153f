#pragma once

namespace pondrel {

struct Run;

// One whole invocation: banner, arguments, table, source, extraction.
// Returns the exit code; `run` must be freshly made.
int run_pondrel(int argc, char** argv, Run& run);

}  // namespace pondrel
