#pragma once
// The one buffer the source is read through, front to back, never sought.
#include <cstdint>

#include "core/run_state.h"

namespace pondrel {

// Each reads the next stretch of the source; a read failure makes a fatal stop.
Step fill(Run& run);     // first read: the window starts at archive offset 0
Step refill(Run& run);   // replaces the whole window with the next bytes
Step compact(Run& run);  // keeps the unconsumed tail and tops the window up
// A refill whose first `consumed` bytes were already used elsewhere (moved by
// the kernel): reads only the rest and leaves `pos` just after them.
Step refill_consumed(Run& run, uint32_t consumed);
// `pos` passed the end of a full (or cut short) window, by padding or by a
// name too long for it: those bytes lie at the next window's front.
inline bool spills_past(const SourceWindow& w) { return (w.full() || w.cut_short) && w.pos > w.valid; }
// Refills and stands where the spilled bytes end.
Step refill_past_spill(Run& run);
// The same when the bytes came up short of whole windows: nothing more is
// read, so the window ends where they did.
void end_window_at(Run& run, uint32_t consumed);

// Reads the next bytes of what the window is fed from, as platform::read_bytes
// does. Everything that takes source bytes past the window goes through here.
platform::ReadResult read_source(Run& run, void* dst, uint32_t n);
// The lines and fatal stop of a source that could not be read, with the
// system's `error`.
Step read_failed(Run& run, long error);
// True when the window is fed straight from the source file, so the kernel
// may move its bytes to a target without the window seeing them.
bool source_is_file(const Run& run);
// Where the window's first byte lies in the source, for reading ahead.
uint64_t window_source_at(Run& run);
// Whether the bytes feeding the window end where the source ends. False while
// they are unpacked from a stream inside it: their end is that stream's, and
// the scan goes on in the source after it, so an entry cut there is no stop.
bool data_ends_with_source(const Run& run);
// How many bytes one read of the data past the window should ask for, at
// most `most`.
uint32_t read_size(const Run& run, uint32_t most);
// Where window index `at` lies in what feeds the window: the source, or the
// unpacked bytes of the stream open.
uint64_t fed_offset(const Run& run, uint64_t at);
// After a file's data [from, to) in fed offsets: reports the damage the
// extraction has reached in a stream and returns how many of those bytes it
// took (0 outside streams).
uint64_t data_lost_to_damage(Run& run, uint64_t from, uint64_t to);
// After translating `n` data bytes that start at fed offset `from`: those
// damage took are NUL again, as they are written everywhere.
void keep_lost_bytes_nul(const Run& run, unsigned char* bytes, uint64_t from, uint32_t n);

}  // namespace pondrel
