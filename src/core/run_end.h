#pragma once
// The three ways a run ends or pauses.
#include "core/run_state.h"
#include "core/say.h"

namespace pondrel {

// The caller has printed its error lines; sums up what was made once the
// source is open, waits for a key and ends the run with `exit_code`. Open
// handles are left to the end of the process.
Step stop_run(Run& run, int exit_code);
Step fatal_stop(Run& run);  // stop_run with exit code 1
// The caller has printed its lines; asks for a key unless errors are ignored.
void warning_pause(const Run& run);
// The wait of warning_pause, for a caller that printed its line with its own.
void wait_after_warning(const Run& run);
// Closes the source and the copy pipes and prints the closing notes; the run
// ends with 0, or with 1 and an error when the source held no archive at all.
Step normal_end(Run& run);

}  // namespace pondrel
