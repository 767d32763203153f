#include "run/startup.h"

#include "archive/source_window.h"
#include "core/run_end.h"
#include "core/run_state.h"
#include "extract/extract_loop.h"
#include "extract/translate.h"

namespace pondrel {

namespace {

inline constexpr int kNoSourceGiven = 2;
inline constexpr int kBadTranslator = -1;

void print_banner() {
    say("Usage: pondrel Source_File [CodePage_Translator] [ignore_errors]\n"
        "Note: Starting pondrel... \n"
        "Note: Extractor extracts data without signitures cheking, 'as is' \n"
        "Note: Unlimited size file is supported \n"
        "Note: Broken files are supported \n"
        "Note: Verbose mode is default, if files names are total mess, you cpio data file is broken\n");
}

Step refuse_translator(Run& run) {
    say("Action: Either provide valid translator or do not specify it \n");
    return stop_run(run, kBadTranslator);
}

// Only the count is checked: any 256 bytes make a table.
Step load_table(Run& run) {
    const char* path = run.options.translator_path;
    platform::Handle file = platform::open_for_reading(path);
    if (file == platform::kNoHandle) {
        say_format("Error: CodePage translator %s - fail to open\n", path);
        return refuse_translator(run);
    }
    platform::ReadResult got = platform::read_bytes(file, run.table.to, sizeof run.table.to);
    if (!got.ok || got.count != sizeof run.table.to) {
        say("CodePage translator is invalid\n");
        return refuse_translator(run);
    }
    platform::close_handle(file);
    activate_table(run.table);
    say("Note: Code page will be converted \n");
    return Step::go_on;
}

}  // namespace

int run_pondrel(int argc, char** argv, Run& run) {
    platform::prepare_output();
    print_banner();
    run.table.active = false;
    int given = argc - 1;
    // Exactly three arguments switch errors off; what the third says is moot.
    run.options.ignore_errors = given == 3;
    if (run.options.ignore_errors) say("Note: Errors will be ignored\n");
    if (given <= 0) {
        say("Error: Source file not specified \n");
        return kNoSourceGiven;
    }
    run.options.source_path = argv[1];
    // An empty translator argument is no table, so `pondrel image "" x`
    // runs without waits and without translation.
    if (given >= 2 && argv[2][0] != '\0') {
        run.options.translator_path = argv[2];
        if (load_table(run) == Step::end) return run.exit_code;
    }

    say_format("Note: Source file - %s \n", run.options.source_path);
    run.source = platform::open_for_reading(run.options.source_path);
    if (run.source == platform::kNoHandle) {
        say("Error: Source file - fail to open \n");
        fatal_stop(run);
        return run.exit_code;
    }
    say_format("Note: Opened Handle %ld \n", run.source);
    if (fill(run) == Step::end) return run.exit_code;
    extract_all(run);
    return run.exit_code;
}

}  // namespace pondrel
