#include "extract/extract_loop.h"

#include "archive/header_reader.h"
#include "archive/source_window.h"
#include "core/part_log.h"
#include "core/progress.h"
#include "core/run_end.h"
#include "core/run_state.h"
#include "core/signal_stop.h"
#include "extract/entry_data.h"
#include "extract/entry_kind.h"
#include "extract/entry_output.h"
#include "extract/entry_report.h"
#include "extract/entry_sink.h"
#include "extract/file_workers.h"
#include "extract/hard_links.h"
#include "extract/name_safety.h"
#include "extract/part_directory.h"
#include "extract/preserve.h"
#include "extract/selection.h"

namespace pondrel {

namespace {

inline constexpr uint32_t kKeepAhead = 1000;  // bytes a scan should start with

// Directories get their modes and times once nothing more is made in them.
Step end_of_archive(Run& run) {
    end_plain_part(run, run.window.offset);
    restore_directories(run);
    return normal_end(run);
}

// Decides from what is left whether the archive is done, cut off, or goes on.
Step after_entry_check(Run& run, bool was_trailer) {
    SourceWindow& w = run.window;
    if (w.full()) return w.pos + kKeepAhead > w.valid ? compact(run) : Step::go_on;
    // Bytes that end before the source does: the scan goes on after them.
    if (!data_ends_with_source(run)) return Step::go_on;
    // A window cut short holds no end: read on until what is left decides.
    uint32_t needed = was_trailer ? kKeepAhead : kHeaderSize;
    while (w.cut_short && w.valid < w.pos + needed) {
        if (compact(run) == Step::end) return Step::end;
        if (w.full()) return Step::go_on;
    }
    uint64_t pos = w.pos;
    // The end of the source is in the window. A trailer with more than a
    // little after it, or with a header or stream in that little, is
    // followed by another archive, so the scan goes on.
    if (was_trailer && w.valid < pos + kKeepAhead) {
        if (archive_ahead(w)) return Step::go_on;
        say(Line::trailer_found);
        return end_of_archive(run);
    }
    if (w.valid < pos + kHeaderSize) {
        say(Line::truncated);
        return fatal_stop(run);
    }
    return Step::go_on;
}

// Names made under the current directory instead of the root say so once,
// when an entry of a part -P picks is the first.
void note_root_removed(Run& run) {
    if (!strip_root(run.header) || run.root_note_said || !run.part.picked) return;
    say(Line::root_removed);
    run.root_note_said = true;
}

// What is lost of an entry nobody asked for is no loss.
Step pass_over_unasked(Run& run, EntryKind kind) {
    // No line lets out what workers made first: the report asks for it.
    report_settle();
    report_entry_at_header(run, kMarkExcluded);
    bool lost = run.counts.lost;
    Step step = pass_over_entry(run, kind, false);
    run.counts.lost = lost;
    return step;
}

// Entries --include and --exclude leave out are passed over unseen; the
// trailer always counts, since it ends the archive. Parts -P leaves out are
// passed over whole, trailers too.
Step take_entry(Run& run, const EntrySink& sink) {
    EntryKind kind = entry_kind(run.header);
    if (!run.part.picked) return pass_over_unasked(run, kind);
    if (&sink == &kDirectorySink && enter_part_directory(run) == Step::end) return Step::end;
    if (is_trailer(run.header) || is_selected(run.options, run.header.name)) return sink.take(run, kind);
    // A set's data on a member left out still belongs to the members taken:
    // it is written under the name of the first that waits for it, whose
    // file was counted when it was made empty.
    if (&sink == &kDirectorySink && kind == EntryKind::file && is_linked_file(run.header) &&
        run.header.c_filesize > 0 && take_waiting_name(run)) {
        if (run.counts.files_made > 0) --run.counts.files_made;
        return sink.take(run, kind);
    }
    return pass_over_unasked(run, kind);
}

// One step of the loop after another until the run ends. Any line printed
// lets out what workers made first; a fatal stop among those ends the run
// there, which `run.ended` tells after each step.
void extract_entries(Run& run, const EntrySink& sink) {
    bool trailer = false;
    for (;;) {
        check_stop_signal(run);
        Scan scan = find_next_header(run, trailer);
        if (scan == Scan::stopped || run.ended) return;
        if (scan == Scan::end_of_data) {
            if (take_handed_files(run) == Step::end) return;
            end_link_sets(run);
            end_of_archive(run);
            return;
        }
        decode_header(run);
        report_header_read(run.header);
        if (run.header.cut_off) {
            if (pass_cut_header(run) == Step::end || run.ended) return;
            continue;
        }
        note_root_removed(run);
        trailer = is_trailer(run.header);
        bool plain = data_ends_with_source(run);
        if (plain) begin_plain_part(run, run.window.offset);
        if (!trailer) count_part_entry(run);
        if (!trailer) progress_entry();
        if (run.ended || take_entry(run, sink) == Step::end || run.ended) return;
        if (trailer && take_handed_files(run) == Step::end) return;
        if (trailer && plain) end_plain_part(run, run.window.offset);
        if (trailer) end_link_sets(run);
        run.stream.at_boundary = trailer;
        if (after_entry_check(run, trailer) == Step::end || run.ended) return;
        run.header_due = true;
    }
}

}  // namespace

void extract_all(Run& run, const EntrySink& sink) {
    // Only entries made into files and directories are handed to workers.
    if (&sink == &kDirectorySink) start_file_workers(run);
    extract_entries(run, sink);
    stop_file_workers(run);
}

}  // namespace pondrel
