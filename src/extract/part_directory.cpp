#include "extract/part_directory.h"

#include <cstdio>

#include "core/run_end.h"
#include "extract/file_workers.h"
#include "extract/hard_links.h"
#include "extract/preserve.h"

namespace pondrel {

namespace {

// Files with the workers, link sets waiting for their data and directory
// modes held back all name things beneath the directory being left.
Step finish_part(Run& run) {
    if (take_handed_files(run) == Step::end || run.ended) return Step::end;
    end_link_sets(run);
    restore_directories(run);
    return run.ended ? Step::end : Step::go_on;
}

}  // namespace

Step enter_part_directory(Run& run) {
    if (!run.options.subdir || run.dir_part == run.part.number) return Step::go_on;
    if (finish_part(run) == Step::end) return Step::end;
    char name[kNameBufferSize];
    std::snprintf(name, sizeof name, "%s%lu", run.options.subdir, static_cast<unsigned long>(run.part.number));
    platform::Handle dir = platform::kNoHandle;
    long error = 0;
    if (!platform::enter_subdirectory(run.top_dir, name, dir, error)) {
        say(Line::directory_failed, error);
        say_failed_call(name, error);
        return fatal_stop(run);
    }
    if (run.start_dir != run.top_dir && run.start_dir != platform::kNoHandle) platform::close_handle(run.start_dir);
    run.start_dir = dir;
    run.dir_part = run.part.number;
    return Step::go_on;
}

}  // namespace pondrel
