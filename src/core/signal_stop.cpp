#include "core/signal_stop.h"

#include <thread>

#include "core/report.h"
#include "core/say.h"

namespace pondrel {

namespace {

Run* g_watched = nullptr;
bool g_stopping = false;  // the stop's own lines must not start it again
// Only the thread that runs the extraction may end it: the others' state
// is what the stop takes back.
std::thread::id g_main;

}  // namespace

void watch_stop_signals(Run& run) {
    g_watched = &run;
    g_main = std::this_thread::get_id();
    platform::catch_stop_signals();
}

void check_stop_signal(Run& run) {
    int sig = platform::stop_signal();
    if (sig == 0 || g_stopping || std::this_thread::get_id() != g_main) return;
    g_stopping = true;
    // Whoever sent it is not there to answer a key.
    run.options.ignore_errors = true;
    if (run.before_signal_stop) run.before_signal_stop(run);
    say(Line::stopped_by_signal, sig);
    report_end(run, 128 + sig, sig);
    platform::end_process(128 + sig);
}

void check_stop_signal_watched() {
    if (g_watched) check_stop_signal(*g_watched);
}

}  // namespace pondrel
