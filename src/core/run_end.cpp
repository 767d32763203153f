#include "core/run_end.h"

namespace pondrel {

Step stop_run(Run& run, int exit_code) {
    say("Action: Press any key to exit... \n");
    platform::wait_for_key();
    run.exit_code = exit_code;
    return Step::end;
}

Step fatal_stop(Run& run) { return stop_run(run, 1); }

void warning_pause(const Run& run) {
    say("Action: Press any key to continue... \n");
    if (!run.options.ignore_errors) platform::wait_for_key();
}

Step normal_end(Run& run) {
    platform::close_handle(run.source);
    run.source = platform::kNoHandle;
    say_format("Note: Max extracted File Size is %lu \n", static_cast<unsigned long>(run.largest_size));
    say("Note: Exiting pondrel \n");
    run.exit_code = 0;
    return Step::end;
}

}  // namespace pondrel
