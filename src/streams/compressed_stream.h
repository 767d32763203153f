#pragma once
// Compressed archives inside the source: trying a stream whose magic the scan
// met, feeding the window with its unpacked bytes, and going back to the
// outer source at its end.
#include <cstdint>

#include "core/run_state.h"
#include "platform/platform.h"

namespace pondrel {

// passed_damaged: a stream holding no archive was passed over up to damage.
// over_cap: its decoder would need more memory than the cap, so its bytes
// were passed over; over_cap_scanned: the same, but its end cannot be told
// without unpacking, so the scan goes on at the next byte.
// read_again: a stream passed over turned out damaged, so it was no stream:
// the window is empty at the byte after its magic, to scan from there.
enum class Unpacking {
    opened,
    passed_over,
    passed_damaged,
    read_again,
    over_cap,
    over_cap_scanned,
    not_archive,
    stopped
};

// True while the window holds unpacked bytes, not the source's own.
inline bool unpacking(const Run& run) { return run.stream.open; }

// With `pos` on the magic of a `packing` stream: opens it when it holds a
// newc archive (the window then starts over, empty, at offset 0); passes over
// one that holds none at the start of the source or after a trailer; else
// leaves everything as it was.
Unpacking try_unpacking(Run& run, Packing packing);
// The note for a stream opened or passed over, once the scan has reported
// what it passed before it (for over_cap_scanned, at once).
void announce_stream(const Run& run, Unpacking tried);
// The unpacked bytes ended: reports the end (and any damage) and leaves the
// window empty at the outer offset of the first byte after the stream.
void end_unpacking(Run& run);
// The next unpacked bytes, as read_source gives them while a stream is open.
platform::ReadResult read_unpacked(Run& run, void* dst, uint32_t n);
// The scan passed over `n` bytes: anything but NULs ends the stretch after
// the start or a trailer.
void note_passed(Run& run, const unsigned char* from, uint32_t n);

}  // namespace pondrel
