#include "core/run_end.h"

#include "core/part_log.h"
#include "core/signal_stop.h"

namespace pondrel {

namespace {

inline constexpr int kNoArchive = 1;
inline constexpr int kSomethingLost = 3;

void say_summary(const Run& run) {
    const RunCounts& c = run.counts;
    if (c.lost_files > 0) say_summary_format("Note: %lu files hold bytes lost to damage \n", c.lost_files);
    if (run.salvage.kept > 0)
        say_summary_format("Note: Kept %lu stretches, %llu bytes, in lost+found \n", run.salvage.kept,
                           run.salvage.kept_bytes);
    say_summary_format("Note: Made %lu files and %lu directories, %lu entries not made, %llu bytes skipped \n",
               c.files_made, c.dirs_made, c.not_made, c.skipped);
}

// A normal end after which a script must not take the tree for the
// whole archive.
bool something_lost(const RunCounts& c) { return c.lost || c.not_made > 0 || c.lost_files > 0; }

}  // namespace

Step stop_run(Run& run, int exit_code) {
    if (run.ended) return Step::end;
    if (run.before_stop) run.before_stop(run);
    if (run.source != platform::kNoHandle) say_summary(run);
    if (run.source != platform::kNoHandle) say_parts_count(run);
    say("Action: Press any key to exit... \n");
    if (!run.options.no_wait) platform::wait_for_key(lines_stream());
    check_stop_signal(run);
    run.exit_code = exit_code;
    run.ended = true;
    return Step::end;
}

Step fatal_stop(Run& run) { return stop_run(run, 1); }

void warning_pause(const Run& run) {
    if (run.ended) return;
    say("Action: Press any key to continue... \n");
    wait_after_warning(run);
}

void wait_after_warning(const Run& run) {
    if (!run.options.ignore_errors) platform::wait_for_key(lines_stream());
    check_stop_signal_watched();
}

Step normal_end(Run& run) {
    if (run.ended) return Step::end;
    platform::close_handle(run.source);
    run.source = platform::kNoHandle;
    if (run.start_dir != platform::kNoHandle) platform::close_handle(run.start_dir);
    if (run.top_dir != platform::kNoHandle && run.top_dir != run.start_dir) platform::close_handle(run.top_dir);
    run.start_dir = run.top_dir = platform::kNoHandle;
    say_parts_count(run);
    for (platform::KernelPipe& pipe : run.pipes) platform::close_pipe(pipe);
    // Nothing was extracted because nothing could be: a script must not
    // take that for success.
    if (!run.found_archive) {
        say_summary(run);
        say("Error: No newc archive found in the source \n");
        run.exit_code = kNoArchive;
        run.ended = true;
        return Step::end;
    }
    say_format("Note: Max extracted File Size is %lu \n", static_cast<unsigned long>(run.largest_size));
    say_summary(run);
    say("Note: Exiting pondrel \n");
    run.exit_code = something_lost(run.counts) ? kSomethingLost : 0;
    run.ended = true;
    return Step::end;
}

}  // namespace pondrel
