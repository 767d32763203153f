#pragma once
// The outer source's bytes read ahead of the window: what a trial of a stream
// read, what follows a stream's end, and a stream's input while it is open.
#include <cstdint>

#include "core/run_state.h"
#include "platform/platform.h"

namespace pondrel {

// Reads the next source bytes when no stream is open: those read ahead first.
platform::ReadResult read_outer(Run& run, void* dst, uint32_t n);
// Puts the window's `n` bytes from `from` in front of those read ahead and
// keeps all of them until the trial ends.
void begin_trial(Run& run, const unsigned char* from, uint32_t n);
// The trial failed: back to the bytes after the `n` that were the window's.
void rewind_trial(Run& run, uint32_t n);
// The stream is taken: bytes the decoder has passed may be dropped.
void keep_trial(Run& run);

}  // namespace pondrel
