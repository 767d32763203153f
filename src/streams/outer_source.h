#pragma once
// The outer source's bytes read ahead of the window: what a trial of a stream
// read, what follows a stream's end, and a stream's input while it is open.
#include <cstdint>

#include "core/run_state.h"
#include "platform/platform.h"

namespace pondrel {

// Reads the next source bytes when no stream is open: those read ahead first.
platform::ReadResult read_outer(Run& run, void* dst, uint32_t n);
// The window's `n` bytes from `from` (the magic's first byte) come before
// those read ahead while a stream is on trial; nothing is dropped until the
// trial ends, and the window must not change before then.
void begin_trial(Run& run, const unsigned char* from, uint32_t n);
// The trial failed: the bytes read ahead are as they were before it.
void rewind_trial(Run& run);
// Back to the magic's first byte, to read the stream again from its start.
void restart_trial(Run& run);
// The stream is taken: bytes the decoder has passed may be dropped, and the
// window may change.
void keep_trial(Run& run);
// As keep_trial, but every byte from the magic on is kept while they fit.
void hold_trial(Run& run);
// Back to the byte after a held stream's magic: false when its bytes no
// longer fit and the source cannot be read at an offset either.
bool back_after_magic(Run& run);

}  // namespace pondrel
