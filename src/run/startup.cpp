#include "run/startup.h"

#include <cstring>

#include "archive/source_window.h"
#include "core/part_log.h"
#include "core/progress.h"
#include "core/report.h"
#include "core/run_end.h"
#include "core/run_state.h"
#include "core/signal_stop.h"
#include "extract/entry_listing.h"
#include "extract/entry_output.h"
#include "extract/entry_stdout.h"
#include "extract/extract_loop.h"
#include "extract/translate.h"
#include "run/options.h"

namespace pondrel {

namespace {

inline constexpr int kNoSourceGiven = 2;  // also a command line that makes no sense
// POSIX systems keep only the low eight bits of an exit status, so a shell there sees 255, the
// value the help text gives.
inline constexpr int kBadTranslator = -1;

void print_help() {
    say(Line::help);
}

void print_banner() {
    say(Line::banner);
}

bool has_wildcard(const char* text) { return std::strpbrk(text, "*?[") != nullptr; }

Step refuse_translator(Run& run, bool missing) {
    say(Line::translator_advice);
    // `pondrel image 'etc/*'` meant to pick entries, not to translate.
    if (missing && has_wildcard(run.options.translator_path)) say(Line::include_hint);
    return stop_run(run, kBadTranslator);
}

// Only the count is checked: any 256 bytes make a table.
Step load_table(Run& run) {
    const char* path = run.options.translator_path;
    long error = 0;
    platform::Handle file = platform::open_for_reading(path, &error);
    if (file == platform::kNoHandle) {
        say(Line::translator_open_failed, path);
        say_failed_call(path, error);
        return refuse_translator(run, true);
    }
    platform::ReadResult got = platform::read_bytes(file, run.table.to, sizeof run.table.to);
    if (!got.ok || got.count != sizeof run.table.to) {
        say(Line::translator_invalid);
        say_failed_call(path, got.error);
        return refuse_translator(run, false);
    }
    platform::close_handle(file);
    activate_table(run.table);
    say(Line::code_page_loaded);
    return Step::go_on;
}

// Enters the directory to extract into, once the source is open.
Step enter_target_directory(Run& run) {
    const char* dir = run.options.directory;
    if (!dir || run.options.output != Output::directory) return Step::go_on;
    long error = 0;
    if (platform::enter_directory(dir, error)) return Step::go_on;
    say(Line::directory_failed, error);
    say_failed_call(dir, error);
    return fatal_stop(run);
}

platform::Handle open_source(const char* path, long& error) {
    return std::strcmp(path, "-") == 0 ? platform::standard_input() : platform::open_for_reading(path, &error);
}

// There is no default case, so a compiler can warn when Output gains a value that has no sink
// here. Directory output leaves the switch and takes the return below it.
const EntrySink& sink_for(const RunOptions& options) {
    switch (options.output) {
    case Output::list: return kListingSink;
    case Output::to_stdout: return kStdoutSink;
    case Output::examine: return kExamineSink;
    case Output::directory: break;
    }
    return kDirectorySink;
}

void extract_source(Run& run) {
    if (enter_target_directory(run) == Step::end || fill(run) == Step::end) return;
    run.start_dir = run.top_dir = platform::hold_start_directory();
    // Links the archive makes must never carry a later entry elsewhere.
    if (run.options.preserve) platform::follow_no_links();
    say_parts_head(run);
    extract_all(run, sink_for(run.options));
}

}  // namespace

int run_pondrel(int argc, char** argv, Run& run) {
    platform::prepare_output();
    run.options.threads = platform::copy_threads();
    CommandLine line = read_command_line(argc, argv, run.options);
    switch (line.ask) {
    case Ask::help: print_help(); return 0;
    case Ask::version: say(Line::version, PONDREL_VERSION); return 0;
    case Ask::misuse: print_help(); return kNoSourceGiven;
    case Ask::run: break;
    }
    // Made where the user named it, before anything is extracted.
    if (run.options.report && !open_report(run.options.report)) {
        print_help();
        return kNoSourceGiven;
    }
    watch_stop_signals(run);
    // Standard output carries the listing, the data or the report: the lines go aside.
    if (run.options.output != Output::directory || (run.options.report && std::strcmp(run.options.report, "-") == 0))
        send_lines_to_error();
    if (run.options.quiet) keep_quiet();
    print_banner();
    run.table.active = false;
    int given = line.operands;
    char** operand = argv + line.first_operand;
    // Exactly three arguments switch errors off; what the third says is moot.
    if (given == 3) run.options.ignore_errors = true;
    if (run.options.ignore_errors) say(Line::errors_ignored);
    if (given <= 0) {
        say(Line::no_source);
        return kNoSourceGiven;
    }
    run.options.source_path = operand[0];
    // An empty translator argument is no table, so `pondrel image "" x`
    // runs without waits and without translation.
    if (given >= 2 && operand[1][0] != '\0') {
        run.options.translator_path = operand[1];
        if (load_table(run) == Step::end) return run.exit_code;
    }

    say(Line::source_named, run.options.source_path);
    long error = 0;
    run.source = open_source(run.options.source_path, error);
    if (run.source == platform::kNoHandle) {
        say(Line::source_open_failed);
        say_failed_call(run.options.source_path, error);
        fatal_stop(run);
        return run.exit_code;
    }
    say(Line::source_handle, run.source);
    run.source_id = platform::identify(run.source);
    start_progress(run);
    extract_source(run);
    end_progress();
    return run.exit_code;
}

}  // namespace pondrel
