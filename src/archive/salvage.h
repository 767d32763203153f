#pragma once
// --salvage: the stretches the scan passes over, which belong to no entry
// it found (an entry whose header was destroyed, junk), kept as files
// beneath lost+found in the target, each named by where it starts. Written
// on the scan's thread, as the scan passes the bytes.
#include <cstdint>

#include "core/run_state.h"

namespace pondrel {

// The scan passed over `n` bytes that are no padding, the first at offset
// `at` as the lines print offsets: they join the stretch under way, or
// start one where they do not follow it.
void keep_passed(Run& run, const unsigned char* bytes, uint32_t n, uint64_t at);
// The stretch under way ends (at a header, a stream, the end of the bytes):
// its file is closed and named. With --examine its line is printed instead.
void end_kept_stretch(Run& run);
// A file whose data the resume of unknown length at printed offset `cut_at`
// cut short, `missing` bytes before its header's size: held open instead of
// closed, so a stretch from there that the sizes prove to be its tail is
// written after its bytes. False when it is not held: the caller closes it.
bool hold_cut_file(Run& run, platform::Handle file, const char* name, uint64_t cut_at, uint64_t missing,
                   const platform::Attributes* restore);
// An entry of the archive is about to be made: one named lost+found, or
// beneath it, keeps that name for itself.
void note_entry_name(Run& run, const char* name);

}  // namespace pondrel
