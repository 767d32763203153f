#include "extract/extract_loop.h"

#include "streams/compressed_stream.h"
#include "archive/header_reader.h"
#include "core/run_end.h"
#include "core/run_state.h"
#include "extract/entry_kind.h"
#include "extract/entry_output.h"
#include "extract/hard_links.h"
#include "extract/name_safety.h"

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
    // little after it, or with a header or stream in that little, is
    // followed by another archive, so the scan goes on.
    if (was_trailer && w.valid < pos + kKeepAhead) {
        if (archive_ahead(w)) return Step::go_on;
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

// Nothing is made of a header cut off by the end of the data. Unpacked
// bytes that end so leave the rest to the outer source, as a cut in their
// data does.
Step stop_at_cut_header(Run& run) {
    SourceWindow& w = run.window;
    if (unpacking(run)) {
        w.offset += w.left();
        w.pos = w.valid;
        return Step::go_on;
    }
    say("Error: File is truncated. signature is incomplete, exiting \n");
    return fatal_stop(run);
}

// Names made under the current directory instead of the root say so once.
void note_root_removed(Run& run) {
    if (!strip_root(run.header) || run.root_note_said) return;
    say("Note: Leading '/' removed from names \n");
    run.root_note_said = true;
}

Step handle_entry(Run& run) {
    switch (entry_kind(run.header)) {
        case EntryKind::directory: return extract_directory(run);
        case EntryKind::file: return extract_file(run);
        case EntryKind::special: return pass_over_special(run);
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
        if (run.header.cut_off) {
            if (stop_at_cut_header(run) == Step::end) return;
            continue;
        }
        note_root_removed(run);
        if (handle_entry(run) == Step::end) return;
        trailer = is_trailer(run.header);
        if (trailer) forget_link_sets(run.links);
        run.stream.at_boundary = trailer;
        if (after_entry_check(run, trailer) == Step::end) return;
        run.header_due = true;
    }
}

}  // namespace pondrel
