#include "extract/extract_loop.h"

#include <cstring>

#include "archive/compressed_stream.h"
#include "archive/header_reader.h"
#include "core/run_end.h"
#include "core/run_state.h"
#include "extract/entry_output.h"

namespace pondrel {

namespace {

inline constexpr uint32_t kKeepAhead = 1000;  // bytes a scan should start with

// Decides from what is left whether the archive is done, cut off, or goes on.
Step after_entry_check(Run& run, bool was_trailer) {
    SourceWindow& w = run.window;
    uint64_t pos = w.pos;
    if (w.full()) return pos + kKeepAhead > w.valid ? compact(run) : Step::go_on;
    // Unpacked bytes end before the source does: the scan goes on outside.
    if (unpacking(run)) return Step::go_on;
    // The end of the source is in the window. A trailer with more than a
    // little after it is followed by another archive, so the scan goes on.
    if (was_trailer && w.valid < pos + kKeepAhead) {
        say("Note: TRAILER!!! signature found near the end of file\n"
            "Note: Extracting complite \n");
        return normal_end(run);
    }
    if (w.valid < pos + kHeaderSize) {
        say("Error: File is truncated. signature is incomplete, exiting \n");
        return fatal_stop(run);
    }
    return Step::go_on;
}

}  // namespace

void extract_all(Run& run) {
    bool trailer = false;
    for (;;) {
        Scan scan = find_next_header(run, trailer);
        if (scan == Scan::stopped) return;
        if (scan == Scan::end_of_data) {
            normal_end(run);
            return;
        }
        decode_header(run);
        // Modes are never trusted: an entry without data is a directory.
        bool directory = run.header.c_filesize == 0;
        Step step = directory ? extract_directory(run) : extract_file(run);
        if (step == Step::end) return;
        trailer = directory && std::strcmp(run.header.name, "TRAILER!!!") == 0;
        run.stream.at_boundary = trailer;
        if (after_entry_check(run, trailer) == Step::end) return;
    }
}

}  // namespace pondrel
