#pragma once
// Printing, and the three ways a run ends or pauses.
#include <cstring>

#include "archive/source_window.h"

namespace pondrel {

struct Run;

inline void say(const char* text) { platform::print(text, std::strlen(text)); }
// printf-style; the result is cut at 2 KiB, more than any line of ours needs.
void say_format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The caller has printed its error lines; waits for a key and ends the run
// with `exit_code`. Open handles are left to the end of the process.
Step stop_run(Run& run, int exit_code);
Step fatal_stop(Run& run);  // stop_run with exit code 1
// The caller has printed its lines; asks for a key unless errors are ignored.
void warning_pause(const Run& run);
// Closes the source and prints the closing notes; the run ends with 0.
Step normal_end(Run& run);

}  // namespace pondrel
