// The console for in-process fuzzing: output vanishes and key waits return
// at once, so no input can hold the run up. PONDREL_FUZZ_VERBOSE=1 shows the
// tool's lines on stderr when replaying one input by hand.
#include <cstdlib>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix_stop.h"

namespace pondrel::platform {

void print_to(Stream, const char* text, size_t n) {
    static const bool verbose = std::getenv("PONDREL_FUZZ_VERBOSE") != nullptr;
    if (verbose && ::write(STDERR_FILENO, text, n) < 0) return;
}

void prepare_output() {}

bool is_terminal(Stream) { return false; }
void show_status_line(Stream, const char*, size_t) {}

void wait_for_key(Stream) {}

// Signals stay the process's own: the fuzzer handles them itself.
void catch_stop_signals() {}
int stop_signal() { return 0; }
void end_process(int code) { std::_Exit(code); }
// No signal reaches a fuzz run: nothing to keep from its threads.
SignalsKeptFromNewThreads::SignalsKeptFromNewThreads() : saved_{} {}
SignalsKeptFromNewThreads::~SignalsKeptFromNewThreads() = default;
bool wait_readable_unless_stopped(int) { return true; }

}  // namespace pondrel::platform
