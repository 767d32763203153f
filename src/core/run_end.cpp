/*
 * Brings a run to its end, early or normal, or pauses it after a warning. Both endings print the
 * summary, store the exit code, set `run.ended` and return Step::end for the caller to pass on.
 * That flag guards the way in, so a second ending prints nothing and keeps the first exit code.
 */
#include "core/run_end.h"

#include "core/part_log.h"
#include "core/signal_stop.h"

namespace pondrel {

namespace {

inline constexpr int kNoArchive = 1;
inline constexpr int kSomethingLost = 3;

void say_summary(const Run& run) {
    const RunCounts& c = run.counts;
    if (c.lost_files > 0) say(Line::lost_files, c.lost_files);
    if (run.salvage.kept > 0)
        say(Line::salvage_summary, run.salvage.kept,
                           run.salvage.kept_bytes);
    say(Line::made_summary,
               c.files_made, c.dirs_made, c.not_made, c.skipped);
}

// A normal end after which a script must not take the tree for the
// whole archive.
bool something_lost(const RunCounts& c) { return c.lost || c.not_made > 0 || c.lost_files > 0; }

}  // namespace

Step stop_run(Run& run, int exit_code) {
    if (run.ended) return Step::end;
    if (run.before_stop) run.before_stop(run);
    // Without an open source nothing can have been made, so there is nothing to sum up.
    if (run.source != platform::kNoHandle) say_summary(run);
    if (run.source != platform::kNoHandle) say_parts_count(run);
    say(Line::press_exit);
    if (!run.options.no_wait) platform::wait_for_key(lines_stream());
    // Follows the wait, so a stop signal that came during it is looked at before the run is marked
    // as ended.
    check_stop_signal(run);
    run.exit_code = exit_code;
    run.ended = true;
    return Step::end;
}

Step fatal_stop(Run& run) { return stop_run(run, 1); }

void warning_pause(const Run& run) {
    if (run.ended) return;
    say(Line::press_continue);
    wait_after_warning(run);
}

void wait_after_warning(const Run& run) {
    if (!run.options.ignore_errors) platform::wait_for_key(lines_stream());
    // Checked even when errors are ignored and no key was waited for.
    check_stop_signal_watched();
}

Step normal_end(Run& run) {
    if (run.ended) return Step::end;
    platform::close_handle(run.source);
    run.source = platform::kNoHandle;
    if (run.start_dir != platform::kNoHandle) platform::close_handle(run.start_dir);
    // Both may hold the same handle, which must be closed only once.
    if (run.top_dir != platform::kNoHandle && run.top_dir != run.start_dir) platform::close_handle(run.top_dir);
    run.start_dir = run.top_dir = platform::kNoHandle;
    say_parts_count(run);
    for (platform::KernelPipe& pipe : run.pipes) platform::close_pipe(pipe);
    // Nothing was extracted because nothing could be: a script must not
    // take that for success.
    if (!run.found_archive) {
        // This branch returns before something_lost is asked, so a source without an archive gives
        // 1 whatever the counts say.
        say_summary(run);
        say(Line::no_archive);
        run.exit_code = kNoArchive;
        run.ended = true;
        return Step::end;
    }
    say(Line::largest_size, static_cast<unsigned long>(run.largest_size));
    say_summary(run);
    say(Line::exiting);
    run.exit_code = something_lost(run.counts) ? kSomethingLost : 0;
    run.ended = true;
    return Step::end;
}

}  // namespace pondrel
