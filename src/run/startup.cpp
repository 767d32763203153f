#include "run/startup.h"

#include <cstring>

#include "archive/source_window.h"
#include "core/run_end.h"
#include "core/run_state.h"
#include "extract/entry_output.h"
#include "extract/extract_loop.h"
#include "extract/translate.h"

namespace pondrel {

namespace {

inline constexpr int kNoSourceGiven = 2;
inline constexpr int kBadTranslator = -1;

enum class Ask { run, help, version };

// `--help`, `-h` and `--version` alone ask about the tool, unless a file of
// that name exists: then it is the archive, as it always was.
Ask what_is_asked(int argc, char** argv) {
    if (argc != 2) return Ask::run;
    const char* arg = argv[1];
    bool help = std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0;
    bool version = std::strcmp(arg, "--version") == 0;
    if (!help && !version) return Ask::run;
    platform::Handle file = platform::open_for_reading(arg);
    if (file != platform::kNoHandle) {
        platform::close_handle(file);
        return Ask::run;
    }
    return help ? Ask::help : Ask::version;
}

void print_help() {
    say("Usage: pondrel Source_File [CodePage_Translator] [ignore_errors]\n"
        "Extracts a cpio archive in the newc layout (070701, 070702) into the current\n"
        "directory, finding headers by their signature, so damaged archives give up\n"
        "what they still hold.\n"
        "  Source_File          the archive (a file, a pipe, /dev/stdin)\n"
        "  CodePage_Translator  a file whose first 256 bytes recode file data; \"\" for none\n"
        "  ignore_errors        any text: warnings do not wait for a key\n"
        "Exit status: 0 extracted, 1 fatal stop or no archive found, 2 no source given,\n"
        "255 translator missing or shorter than 256 bytes.\n"
        "Every line it prints is explained in the manual: man pondrel\n");
}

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
    switch (what_is_asked(argc, argv)) {
    case Ask::help: print_help(); return 0;
    case Ask::version: say("pondrel " PONDREL_VERSION "\n"); return 0;
    case Ask::run: break;
    }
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
    run.source_id = platform::identify(run.source);
    if (fill(run) == Step::end) return run.exit_code;
    run.start_dir = platform::hold_start_directory();
    extract_all(run, kDirectorySink);
    return run.exit_code;
}

}  // namespace pondrel
