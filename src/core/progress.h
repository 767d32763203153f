#pragma once
// The progress line: on a terminal that shows standard error while no line of
// ours goes there, a long run shows how far it has come on one line, drawn
// over itself and erased before any other line and at the end.
#include <cstdint>

#include "core/run_state.h"

namespace pondrel {

// Once the source is open: decides whether the line is shown at all.
void start_progress(const Run& run);
// Bytes read from a source whose position says nothing (a pipe); any thread.
void count_source_bytes(uint64_t n);
// On the thread that runs the extraction: after each entry's header, and
// after each read of the source or copy of its bytes.
void progress_entry();
void progress_read();
// Erases the line where it is shown, before any other line.
void clear_progress();
// The run is over: the line is erased for good.
void end_progress();

inline constexpr uint32_t kProgressRoom = 128;
// "  12.3 MiB of 40.0 MiB, 1523 entries, 85.2 MiB/s", or "12.3 MiB read"
// where the size is unknown (negative); the rate is over the whole run.
void progress_text(uint64_t read, int64_t size, uint64_t entries, uint64_t elapsed_ms, char (&out)[kProgressRoom]);

}  // namespace pondrel
