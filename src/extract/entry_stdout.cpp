/*
 * Copies each file entry's data to standard output, moving the window from header to data to the
 * padding after it.
 */
#include "extract/entry_stdout.h"

#include "archive/source_window.h"
#include "core/run_end.h"
#include "extract/data_copy.h"
#include "extract/entry_data.h"
#include "extract/entry_report.h"

namespace pondrel {

namespace {

// Only files have data to give; the rest is passed over without a word.
Step write_to_stdout(Run& run, EntryKind kind) {
    if (kind != EntryKind::file) {
        report_entry_at_header(run, kMarkListed);
        return pass_over_entry(run, kind);
    }
    move_to_data(run.window, run.header);
    say_entry_line(run);
    DataEnd end = find_data_end(run);
    // Taken before the copy moves the window on, since the damage note needs where the data began.
    uint64_t data_from = fed_offset(run, run.window.pos);
    // Zeroed for each file, so nothing carries over from the one before.
    run.data_sum = 0;
    if (copy_entry_data(run, platform::standard_output(), end) == Step::end) return Step::end;
    if (data_whole(run.header)) ++run.counts.files_made;
    note_damaged_data(run, data_from);
    return pass_found_padding(run);
}

}  // namespace

const EntrySink kStdoutSink{write_to_stdout};

}  // namespace pondrel
