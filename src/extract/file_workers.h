#pragma once
// Plain files whose bytes are all in the window are made by a few worker
// threads while the scan goes on. Their lines, counts and failures are taken
// in archive order, and a fatal stop takes away what workers made for later
// entries, so a run reads and leaves its tree as if one thread did it all.
#include "core/run_state.h"
#include "extract/recovery.h"

namespace pondrel {

// Starts the workers when the run asks for more than one thread.
void start_file_workers(Run& run);
// Takes what is still under way (unless the run has ended) and stops them.
void stop_file_workers(Run& run);
bool file_workers_running(const Run& run);

// The current entry's "Extracting" line waits until every entry handed out
// before it is taken; any other line printed meanwhile lets it out first.
void hold_extracting_line(Run& run);
void release_extracting_line(Run& run);

enum class Handed {
    yes,      // a worker makes it; `pos` is past its data
    no,       // the caller makes it, once it has taken what is under way
    begun,    // as no, but the data's first piece was taken from the window
    stopped,  // the run has ended
};
// The first piece of a file whose data runs on past the window, taken out
// of the window before it was refilled, and the whole windows after it,
// left in the source to be copied from there.
struct FirstPiece {
    unsigned char* bytes = nullptr;
    uint32_t size = 0;
    uint64_t middle_from = 0;
    uint32_t middle_size = 0;
};
// Writes both to `target` (none: reads the middle only) as copying the
// data piece by piece would have; then the rest is in the window.
Step write_first_piece(Run& run, platform::Handle target, const FirstPiece& first);
// Hands the current file entry, with `pos` on its first data byte, to a
// worker when nothing about it depends on what comes before or after.
Handed hand_to_worker(Run& run, DataEnd data_end, FirstPiece& first);
// Makes the current directory entry, of size 0, at once and queues its
// line behind the entries handed out, so files in it can follow them. False:
// the caller makes it, once it has taken what is under way; the run may
// have ended meanwhile.
bool make_directory_beside(Run& run);
// Takes every entry handed out, in order; Step::end when one ended the run.
Step take_handed_files(Run& run);

}  // namespace pondrel
