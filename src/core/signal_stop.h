#pragma once
// An interrupt, a terminate or a hang-up ends the run at its next step:
// what is under way and has no line yet is taken back, one line names the
// signal, and the status is 128 + its number, as shells report it.
#include "core/run_state.h"

namespace pondrel {

// Catches the stop signals for `run` from now on.
void watch_stop_signals(Run& run);
// Ends the process here when a stop signal came; returns otherwise.
void check_stop_signal(Run& run);
// The same for the run being watched, for code that holds no run.
void check_stop_signal_watched();

}  // namespace pondrel
