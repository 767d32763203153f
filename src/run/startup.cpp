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
inline constexpr int kBadTranslator = -1;

void print_help() {
    say("Usage: pondrel Source_File [CodePage_Translator] [ignore_errors]\n"
        "       pondrel [OPTION]... [--] Source_File [CodePage_Translator] [ignore_errors]\n"
        "Extracts a cpio archive in the newc layout (070701, 070702), plain or compressed,\n"
        "into the current directory, finding headers by their signature, so damaged\n"
        "archives give up what they still hold.\n"
        "  Source_File          the archive (a file, a pipe, /dev/stdin; - is standard input)\n"
        "  CodePage_Translator  a file whose first 256 bytes recode file data; \"\" for none\n"
        "  ignore_errors        any text: warnings do not wait for a key\n"
        "Options, before or after Source_File (-- ends them; an existing file is always\n"
        "an operand):\n"
        "  -t, --list           make nothing, print each entry's name (-v: as cpio -tv)\n"
        "  -v, --verbose        with --list: mode, links, owner, group, size, time, name\n"
        "                       and a link's target, as cpio -tv prints them\n"
        "  -n, --numeric-uid-gid  with -tv: owners and groups as numbers\n"
        "      --examine        make nothing, print a table of the source's parts: start,\n"
        "                       end, size, kind, unpacked size, entries, whole or damaged\n"
        "      --raw            with --examine: the same by tabs, no head, sizes in bytes\n"
        "      --count          with --examine: only the number of parts\n"
        "  -C, --directory DIR  extract beneath DIR, made when missing\n"
        "  -P, --parts LIST     take only these parts, from 1: N, N-, N-M, -M, by commas\n"
        "  -s, --subdir NAME    extract part N beneath NAME and N: NAME1, NAME2, ...\n"
        "      --include PATTERN  take only entries whose name matches (repeatable)\n"
        "      --exclude PATTERN  pass over entries whose name matches (repeatable)\n"
        "  -O, --to-stdout      write the files' data to standard output\n"
        "  -q, --quiet          print only errors, warnings and the summary\n"
        "  -p, --preserve       make symbolic links, restore modes and times; as root\n"
        "                       also owners, device nodes and FIFOs\n"
        "      --max-memory MIB   cap each decoder's memory at MIB mebibytes\n"
        "  -k, --keep-old-files  leave what has an entry's name as it is\n"
        "      --keep-newer-files  replace it only with an entry that is newer\n"
        "      --salvage        keep the bytes the scan passes over as files beneath\n"
        "                       lost+found, named abs-OFFSET (with --examine: list them)\n"
        "      --no-wait        never wait for a key\n"
        "      --no-progress    no progress line on the terminal during a long run\n"
        "      --threads N      make files on N threads (at most 4 are used; 1: all on one)\n"
        "      --report FILE    tell the run in FILE (- standard output) as JSON Lines:\n"
        "                       each part, each entry and its outcome, the summary\n"
        "With --list, --examine or --to-stdout every other line goes to standard error.\n"
        "Exit status: 0 extracted, 1 fatal stop or no archive found, 2 no source given\n"
        "or options that make no sense, 3 extracted but something was lost,\n"
        "255 translator missing or shorter than 256 bytes, 128 + N stopped by signal N.\n"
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

bool has_wildcard(const char* text) { return std::strpbrk(text, "*?[") != nullptr; }

Step refuse_translator(Run& run, bool missing) {
    say("Action: Either provide valid translator or do not specify it \n");
    // `pondrel image 'etc/*'` meant to pick entries, not to translate.
    if (missing && has_wildcard(run.options.translator_path)) say("Note: To pick entries by name use --include PATTERN \n");
    return stop_run(run, kBadTranslator);
}

// Only the count is checked: any 256 bytes make a table.
Step load_table(Run& run) {
    const char* path = run.options.translator_path;
    platform::Handle file = platform::open_for_reading(path);
    if (file == platform::kNoHandle) {
        say_format("Error: CodePage translator %s - fail to open\n", path);
        return refuse_translator(run, true);
    }
    platform::ReadResult got = platform::read_bytes(file, run.table.to, sizeof run.table.to);
    if (!got.ok || got.count != sizeof run.table.to) {
        say("CodePage translator is invalid\n");
        return refuse_translator(run, false);
    }
    platform::close_handle(file);
    activate_table(run.table);
    say("Note: Code page will be converted \n");
    return Step::go_on;
}

// Enters the directory to extract into, once the source is open.
Step enter_target_directory(Run& run) {
    const char* dir = run.options.directory;
    if (!dir || run.options.output != Output::directory) return Step::go_on;
    long error = 0;
    if (platform::enter_directory(dir, error)) return Step::go_on;
    say_format("Error: Directory can not be created - %ld\n", error);
    return fatal_stop(run);
}

platform::Handle open_source(const char* path) {
    return std::strcmp(path, "-") == 0 ? platform::standard_input() : platform::open_for_reading(path);
}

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
    case Ask::version: say("pondrel " PONDREL_VERSION "\n"); return 0;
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
    if (run.options.ignore_errors) say("Note: Errors will be ignored\n");
    if (given <= 0) {
        say("Error: Source file not specified \n");
        return kNoSourceGiven;
    }
    run.options.source_path = operand[0];
    // An empty translator argument is no table, so `pondrel image "" x`
    // runs without waits and without translation.
    if (given >= 2 && operand[1][0] != '\0') {
        run.options.translator_path = operand[1];
        if (load_table(run) == Step::end) return run.exit_code;
    }

    say_format("Note: Source file - %s \n", run.options.source_path);
    run.source = open_source(run.options.source_path);
    if (run.source == platform::kNoHandle) {
        say("Error: Source file - fail to open \n");
        fatal_stop(run);
        return run.exit_code;
    }
    say_format("Note: Opened Handle %ld \n", run.source);
    run.source_id = platform::identify(run.source);
    start_progress(run);
    extract_source(run);
    end_progress();
    return run.exit_code;
}

}  // namespace pondrel
