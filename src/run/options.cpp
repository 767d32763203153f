#include "run/options.h"

#include <cstring>
#include <string_view>

#include "platform/platform.h"
#include "run/part_list.h"

namespace pondrel {

namespace {

inline constexpr uint32_t kMostMemoryMib = uint32_t(1) << 20;  // 1 TiB

bool is(std::string_view arg, std::string_view word) { return arg == word; }

bool names_a_file(const char* arg) {
    platform::Handle file = platform::open_for_reading(arg);
    if (file == platform::kNoHandle) return false;
    platform::close_handle(file);
    return true;
}

bool is_help(const char* arg) { return is(arg, "--help") || is(arg, "-h"); }

// `--help`, `-h` and `--version` alone ask about the tool, unless a file of
// that name exists: then it is the archive, as it always was.
Ask asked_alone(int argc, char** argv) {
    if (argc != 2 || names_a_file(argv[1])) return Ask::run;
    if (is_help(argv[1])) return Ask::help;
    return is(argv[1], "--version") ? Ask::version : Ask::run;
}

// 0 keeps the cap the run starts with.
bool read_mib(const char* text, uint32_t& mib) {
    if (*text == '\0') return false;
    uint32_t value = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9') return false;
        value = value * 10 + static_cast<uint32_t>(*c - '0');
        if (value > kMostMemoryMib) return false;
    }
    if (value > 0) mib = value;
    return true;
}

// Threads that make files: 1 to 999, of which at most 4 are used.
bool read_threads(const char* text, uint32_t& threads) {
    uint32_t value = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9' || value >= 100) return false;
        value = value * 10 + static_cast<uint32_t>(*c - '0');
    }
    if (value == 0) return false;
    threads = value;
    return true;
}

bool add_pattern(PatternList& list, const char* pattern) {
    if (list.count == kMaxPatterns) return false;
    list.patterns[list.count++] = pattern;
    return true;
}

// Two ways of output at once is no choice at all.
bool set_output(RunOptions& o, Output output) {
    if (o.output != Output::directory && o.output != output) return false;
    o.output = output;
    return true;
}

// --raw or --count, one of them.
bool set_examine_form(RunOptions& o, ExamineForm form) {
    if (o.examine_form != ExamineForm::table) return false;
    o.examine_form = form;
    return true;
}

// One plain name: its numbered directories are made right beneath the start.
bool take_subdir(RunOptions& o, const char* name) {
    o.subdir = name;
    return *name != '\0' && !std::strpbrk(name, "/\\");
}

// An option without a value; false when `name` is none.
bool take_flag(RunOptions& o, std::string_view name, bool& known) {
    known = true;
    if (is(name, "list")) return set_output(o, Output::list);
    if (is(name, "examine")) return set_output(o, Output::examine);
    if (is(name, "raw")) return set_examine_form(o, ExamineForm::raw);
    if (is(name, "count")) return set_examine_form(o, ExamineForm::count);
    if (is(name, "to-stdout")) return set_output(o, Output::to_stdout);
    if (is(name, "verbose")) return o.verbose = true;
    if (is(name, "numeric-uid-gid")) return o.numeric_ids = true;
    if (is(name, "quiet")) return o.quiet = true;
    if (is(name, "preserve")) return o.preserve = true;
    if (is(name, "no-wait")) return o.no_wait = o.ignore_errors = true;
    if (is(name, "no-progress")) {
        o.progress = false;
        return true;
    }
    if (is(name, "keep-old-files")) return o.keep_old = true;
    if (is(name, "keep-newer-files")) return o.keep_newer = true;
    if (is(name, "salvage")) return o.salvage = true;
    known = false;
    return false;
}

bool takes_value(std::string_view name) {
    return is(name, "directory") || is(name, "include") || is(name, "exclude") || is(name, "max-memory") ||
           is(name, "threads") || is(name, "parts") || is(name, "subdir") || is(name, "report");
}

// The long name of a short option, or "" for none.
const char* long_name(char letter) {
    switch (letter) {
    case 't': return "list";
    case 'v': return "verbose";
    case 'n': return "numeric-uid-gid";
    case 'C': return "directory";
    case 'O': return "to-stdout";
    case 'q': return "quiet";
    case 'p': return "preserve";
    case 'k': return "keep-old-files";
    case 'P': return "parts";
    case 's': return "subdir";
    default: return "";
    }
}

bool take_value(RunOptions& o, std::string_view name, const char* value) {
    if (is(name, "directory")) {
        o.directory = value;
        return *value != '\0';
    }
    if (is(name, "include")) return add_pattern(o.includes, value);
    if (is(name, "exclude")) return add_pattern(o.excludes, value);
    if (is(name, "threads")) return read_threads(value, o.threads);
    if (is(name, "parts")) return read_part_list(value, o.parts);
    if (is(name, "subdir")) return take_subdir(o, value);
    if (is(name, "report")) {
        o.report = value;
        return *value != '\0';
    }
    return read_mib(value, o.stream_memory_mib);
}

// `--name`, `--name=value` or `--name value`; `at` moves past a value taken
// from the next argument.
bool take_long(RunOptions& o, int argc, char** argv, int& at) {
    const char* arg = argv[at] + 2;
    const char* equals = std::strchr(arg, '=');
    std::string_view name(arg, equals ? static_cast<size_t>(equals - arg) : std::strlen(arg));
    if (takes_value(name)) {
        if (equals) return take_value(o, name, equals + 1);
        if (at + 1 >= argc) return false;
        return take_value(o, name, argv[++at]);
    }
    bool known = false;
    return !equals && take_flag(o, name, known) && known;
}

// `-tv`, `-C DIR`, `-CDIR`: flags may share a dash; a value is the rest of
// the argument or the next one.
bool take_short(RunOptions& o, int argc, char** argv, int& at) {
    for (const char* c = argv[at] + 1; *c; ++c) {
        std::string_view name = long_name(*c);
        if (takes_value(name)) {
            if (c[1] != '\0') return take_value(o, name, c + 1);
            if (at + 1 >= argc) return false;
            return take_value(o, name, argv[++at]);
        }
        bool known = false;
        if (!take_flag(o, name, known)) return false;
    }
    return true;
}

// Whether `arg` is written as one of the tool's options (its value aside).
bool is_option(const char* arg) {
    if (arg[0] != '-' || arg[1] == '\0' || is(arg, "--")) return false;
    if (arg[1] == '-') {
        const char* name = arg + 2;
        const char* equals = std::strchr(name, '=');
        std::string_view word(name, equals ? static_cast<size_t>(equals - name) : std::strlen(name));
        if (takes_value(word)) return true;
        RunOptions scratch;
        bool known = false;
        take_flag(scratch, word, known);
        return known && !equals;
    }
    for (const char* c = arg + 1; *c; ++c) {
        std::string_view word = long_name(*c);
        if (word.empty()) return false;
        if (takes_value(word)) return true;  // the rest is its value
    }
    return true;
}

// Options written after the source (`pondrel image -C out`) are taken too,
// unless a file of that name exists or `--` came first; the operands left
// are moved together behind the source. Returns how many there are, or -1
// for an option that makes no sense.
int take_trailing_options(int argc, char** argv, int source, RunOptions& options) {
    int kept = source + 1;
    for (int at = source + 1; at < argc; ++at) {
        const char* arg = argv[at];
        if (is(arg, "--")) {
            while (++at < argc) argv[kept++] = argv[at];
            break;
        }
        if (!is_option(arg) || names_a_file(arg)) {
            argv[kept++] = argv[at];
            continue;
        }
        bool taken = arg[1] == '-' ? take_long(options, argc, argv, at) : take_short(options, argc, argv, at);
        if (!taken) return -1;
    }
    return kept - source;
}

// --raw and --count shape --examine's lines; -P picks what is made or
// listed, and -s where it is made: each makes sense with those alone.
bool options_agree(const RunOptions& o) {
    if (o.examine_form != ExamineForm::table && o.output != Output::examine) return false;
    if (o.parts.count > 0 && o.output == Output::examine) return false;
    // Standard output carries one thing: the report, a listing or the data.
    if (o.report && std::strcmp(o.report, "-") == 0 && o.output != Output::directory) return false;
    if (o.salvage && o.output != Output::directory && o.output != Output::examine) return false;
    return !o.subdir || o.output == Output::directory;
}

}  // namespace

CommandLine read_command_line(int argc, char** argv, RunOptions& options) {
    Ask alone = asked_alone(argc, argv);
    if (alone != Ask::run) return {alone, argc, 0};
    int at = 1;
    bool ended = false;  // `--`: everything after it is an operand
    for (; at < argc; ++at) {
        const char* arg = argv[at];
        if (is(arg, "--")) {
            ++at;
            ended = true;
            break;
        }
        // "-" is standard input, and anything that is no option is the
        // source; so are the questions when they do not stand alone.
        if (arg[0] != '-' || arg[1] == '\0' || is_help(arg) || is(arg, "--version")) break;
        if (names_a_file(arg)) break;
        bool taken = arg[1] == '-' ? take_long(options, argc, argv, at) : take_short(options, argc, argv, at);
        if (!taken) return {Ask::misuse, argc, 0};
    }
    int operands = ended || at >= argc ? argc - at : take_trailing_options(argc, argv, at, options);
    if (operands < 0 || !options_agree(options)) return {Ask::misuse, argc, 0};
    return {Ask::run, at, operands};
}

}  // namespace pondrel
