#pragma once
// Every line the tool prints, in one table: the printer, -q, and the checks
// that the README and the manual page list them all read it from here.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>

namespace pondrel {

// What a line is, which says where it goes and whether -q keeps it.
enum class LineClass : uint8_t {
    error,    // a block that starts with "Error: " (or the one error line without it)
    warning,  // a block that starts with "Warning: "
    action,   // what the user is asked to do, or the key prompt
    detail,   // a note that belongs to the error before it: -q keeps it with its error
    note,     // progress: left out by -q
    entry,    // an entry's own line: left out by -q
    banner,   // the start-up lines: left out by -q
    help,     // --help and a command line that makes no sense
    version,  // --version
    summary,  // the closing counts and what a stretch of junk held: -q prints them too
    listing,  // --list and --examine: on standard output whatever the lines do
};

enum class Line : uint8_t {
    help,
    version,
    banner,
    errors_ignored,
    no_source,
    translator_open_failed,
    translator_invalid,
    translator_advice,
    include_hint,
    code_page_loaded,
    source_named,
    source_open_failed,
    source_handle,
    directory_failed,
    read_failed,
    signature_lost,
    skipped,
    junk_more,
    position_adjusted,
    truncated,
    old_format,
    write_failed,
    create_failed,
    create_failed_advice,
    salvage_kept,
    name_size_mended,
    file_size_mended,
    damaged_signature,
    wrong_bytes,
    stream_damaged,
    stream_damaged_wait,
    stream_resumes,
    stream_unpacking,
    stream_passed_over,
    stream_over_cap,
    stream_end,
    listing_row,
    listing_columns,
    listing_link,
    examine_raw,
    examine_raw_salvage,
    examine_count,
    lost_files,
    salvage_summary,
    made_summary,
    press_exit,
    press_continue,
    no_archive,
    largest_size,
    exiting,
    stopped_by_signal,
    name_mended,
    same_file,
    inconsistence,
    extracting,
    lost_to_damage,
    fails_checksum,
    exists_kept,
    unsafe_name,
    target_is_source,
    creating_directory,
    too_many_links,
    linked,
    special_not_made,
    data_cut_at_header,
    crlf_taken_back,
    trailer_found,
    root_removed,
    failed_call,
    count
};

// One entry: printf-style for %s, %d, %u and %x with up to two l's; a text
// of several lines is one block, which -q keeps or leaves out whole.
struct LineText {
    Line id;
    LineClass kind;
    const char* format;
};

namespace line_table {
using enum LineClass;

inline constexpr LineText kLines[] = {
    {Line::help, help,
     "Usage: pondrel Source_File [CodePage_Translator] [ignore_errors]\n"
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
     "Every line it prints is explained in the manual: man pondrel\n"},
    {Line::version, version, "pondrel %s\n"},
    {Line::banner, banner,
     "Usage: pondrel Source_File [CodePage_Translator] [ignore_errors]\n"
     "Note: Starting pondrel... \n"
     "Note: Extractor extracts data without signitures cheking, 'as is' \n"
     "Note: Unlimited size file is supported \n"
     "Note: Broken files are supported \n"
     "Note: Verbose mode is default, if files names are total mess, you cpio data file is broken\n"},
    {Line::errors_ignored, note, "Note: Errors will be ignored\n"},
    {Line::no_source, error, "Error: Source file not specified \n"},
    {Line::translator_open_failed, error, "Error: CodePage translator %s - fail to open\n"},
    {Line::translator_invalid, error, "CodePage translator is invalid\n"},
    {Line::translator_advice, action, "Action: Either provide valid translator or do not specify it \n"},
    {Line::include_hint, note, "Note: To pick entries by name use --include PATTERN \n"},
    {Line::code_page_loaded, note, "Note: Code page will be converted \n"},
    {Line::source_named, note, "Note: Source file - %s \n"},
    {Line::source_open_failed, error, "Error: Source file - fail to open \n"},
    {Line::source_handle, note, "Note: Opened Handle %ld \n"},
    {Line::directory_failed, error, "Error: Directory can not be created - %ld\n"},
    {Line::read_failed, error, "Error: ReadFile() fail\n"},
    {Line::signature_lost, error,
     "Error: Signature was not found in next 100000 bytes boundary. This file is total mess.\n"
     "Action: Call for Unix Source Guru to patch your Unix installation.\n"
     "Error: Signature check fails \n"
     "Note: Signature must contain 070707 or 070701 or 070702 at the start of signature \n"
     "Action: Edit source file to get signature at start of buffer \n"
     "Note: Search of signature will continue\n"},
    {Line::skipped, note, "Note: Skipped %llu bytes before abs %llu %llx\n"},
    {Line::junk_more, summary, "Note: %llu more bytes without a signature \n"},
    {Line::position_adjusted, note, "Note: Absolute file postion pointer was ajusted. Source file is really broken!\n"},
    {Line::truncated, error, "Error: File is truncated. signature is incomplete, exiting \n"},
    {Line::old_format, error, "Error: 070707 format cpio data not supported\n"},
    {Line::write_failed, error, "Error: Target - fail to write required data\n"},
    {Line::create_failed, error, "Error: Target - fail to create\n"},
    {Line::create_failed_advice, detail,
     "Note: It's a bad practice to have file 'file' and directory 'FILE' at the same directory\n"
     "Note: Process will continue as if file was created\n"},
    {Line::salvage_kept, note, "Note: %llu bytes at abs %llu %llx kept as %s \n"},
    {Line::name_size_mended, note, "Note: Damaged name size of %s taken as %lu \n"},
    {Line::file_size_mended, note, "Note: Damaged file size of %s taken as %llu \n"},
    {Line::damaged_signature, note, "Note: Header with a damaged signature taken at abs %llu %llx\n"},
    {Line::wrong_bytes, note, "Note: %s may hold wrong bytes, its %s data failed its check \n"},
    {Line::stream_damaged, warning, "Warning: %s data is damaged at abs %llu %llx\n"},
    // The same with the pause's line, in one write: junk full of damage prints them by the hundred thousand.
    {Line::stream_damaged_wait, warning, "Warning: %s data is damaged at abs %llu %llx\nAction: Press any key to continue... \n"},
    {Line::stream_resumes, note, "Note: %s data resumes at abs %llu %llx, %llu bytes passed over\n"},
    {Line::stream_unpacking, note, "Note: %s data at abs %llu %llx holds an archive, unpacking\n"},
    {Line::stream_passed_over, note, "Note: %s data at abs %llu %llx holds no newc archive, passed over\n"},
    {Line::stream_over_cap, note, "Note: %s data at abs %llu %llx needs %llu MiB, more than %llu MiB, passed over\n"},
    {Line::stream_end, note, "Note: End of %s data at abs %llu %llx, %llu bytes unpacked\n"},
    {Line::listing_row, listing, "%s\n"},
    {Line::listing_columns, listing, "%s%s\n"},
    {Line::listing_link, listing, "%s%s -> %s\n"},
    {Line::examine_raw, listing, "%llu\t%llu\t%llu\t%s\t%llu\t%lu\t%s\n"},
    {Line::examine_raw_salvage, listing, "%llu\t%llu\t%llu\t%s\t%llu\t0\t%s\n"},
    {Line::examine_count, listing, "%lu\n"},
    {Line::lost_files, summary, "Note: %lu files hold bytes lost to damage \n"},
    {Line::salvage_summary, summary, "Note: Kept %lu stretches, %llu bytes, in lost+found \n"},
    {Line::made_summary, summary,
     "Note: Made %lu files and %lu directories, %lu entries not made, %llu bytes skipped \n"},
    {Line::press_exit, action, "Action: Press any key to exit... \n"},
    {Line::press_continue, action, "Action: Press any key to continue... \n"},
    {Line::no_archive, error, "Error: No newc archive found in the source \n"},
    {Line::largest_size, note, "Note: Max extracted File Size is %lu \n"},
    {Line::exiting, note, "Note: Exiting pondrel \n"},
    {Line::stopped_by_signal, error, "Error: Stopped by signal %d \n"},
    {Line::name_mended, note, "Note: %s made as %s \n"},
    {Line::same_file, note, "Note: %s and %s are one file here \n"},
    {Line::inconsistence, error,
     "Error: Inconsistence in program variables - P1\n"
     "Action: Analize program source file \n"},
    {Line::extracting, entry, "Extracting: %s - %lu+%lu bytes, abs %llu %llx\n"},
    {Line::lost_to_damage, note, "Note: %s holds %llu bytes lost to damage, written as NUL \n"},
    {Line::fails_checksum, note, "Note: %s fails its checksum \n"},
    {Line::exists_kept, note, "Note: %s exists, kept \n"},
    {Line::unsafe_name, error, "Error: Unsafe name refused - %s \n"},
    {Line::target_is_source, error, "Error: Target is the source file - %s \n"},
    {Line::creating_directory, entry, "Creating directory: %s \n"},
    {Line::too_many_links, note, "Note: Too many hard links to remember - %s stays empty \n"},
    {Line::linked, note, "Note: %s linked to %s \n"},
    {Line::special_not_made, note, "Note: Special file not made - %s \n"},
    {Line::data_cut_at_header, note, "Note: Data of %s cut at a header at abs %llu %llx, %llu of %lu bytes kept \n"},
    {Line::crlf_taken_back, note, "Note: CR LF taken back to LF in %s, %llu bytes read \n"},
    {Line::trailer_found, note,
     "Note: TRAILER!!! signature found near the end of file\n"
     "Note: Extracting complite \n"},
    {Line::root_removed, note, "Note: Leading '/' removed from names \n"},
    // After a line that reports a failed call: the name it acted on, as made,
    // and the system's own words for why.
    {Line::failed_call, detail, "Note: %s - %s \n"},
};

}  // namespace line_table

using line_table::kLines;

constexpr const LineText& line_text(Line id) { return kLines[static_cast<size_t>(id)]; }

// The table is indexed by id: each entry must sit at its own id's place.
consteval bool lines_in_order() {
    if (std::size(kLines) != static_cast<size_t>(Line::count)) return false;
    for (size_t i = 0; i < std::size(kLines); ++i)
        if (static_cast<size_t>(kLines[i].id) != i) return false;
    return true;
}
static_assert(lines_in_order(), "kLines must hold every Line once, in the order of the enum");

// Each line's id as scripts see it in the report, in the order of the enum.
inline constexpr const char* kLineNames[] = {
    "help",
    "version",
    "banner",
    "errors_ignored",
    "no_source",
    "translator_open_failed",
    "translator_invalid",
    "translator_advice",
    "include_hint",
    "code_page_loaded",
    "source_named",
    "source_open_failed",
    "source_handle",
    "directory_failed",
    "read_failed",
    "signature_lost",
    "skipped",
    "junk_more",
    "position_adjusted",
    "truncated",
    "old_format",
    "write_failed",
    "create_failed",
    "create_failed_advice",
    "salvage_kept",
    "name_size_mended",
    "file_size_mended",
    "damaged_signature",
    "wrong_bytes",
    "stream_damaged",
    "stream_damaged_wait",
    "stream_resumes",
    "stream_unpacking",
    "stream_passed_over",
    "stream_over_cap",
    "stream_end",
    "listing_row",
    "listing_columns",
    "listing_link",
    "examine_raw",
    "examine_raw_salvage",
    "examine_count",
    "lost_files",
    "salvage_summary",
    "made_summary",
    "press_exit",
    "press_continue",
    "no_archive",
    "largest_size",
    "exiting",
    "stopped_by_signal",
    "name_mended",
    "same_file",
    "inconsistence",
    "extracting",
    "lost_to_damage",
    "fails_checksum",
    "exists_kept",
    "unsafe_name",
    "target_is_source",
    "creating_directory",
    "too_many_links",
    "linked",
    "special_not_made",
    "data_cut_at_header",
    "crlf_taken_back",
    "trailer_found",
    "root_removed",
    "failed_call",
};
static_assert(std::size(kLineNames) == static_cast<size_t>(Line::count), "every line has a name");

constexpr const char* line_name(Line id) { return kLineNames[static_cast<size_t>(id)]; }

constexpr const char* class_name(LineClass kind) {
    constexpr const char* kNames[] = {"error", "warning", "action", "detail", "note", "entry",
                                      "banner", "help", "version", "summary", "listing"};
    static_assert(std::size(kNames) == static_cast<size_t>(LineClass::listing) + 1, "every class has a name");
    return kNames[static_cast<size_t>(kind)];
}

// Whether -q leaves a line out: only what reports progress goes.
constexpr bool quiet_leaves_out(LineClass kind) {
    using enum LineClass;
    return kind == note || kind == entry || kind == banner || kind == help;
}

namespace line_check {

// What one argument is, as the printer reads it back.
struct ArgShape {
    bool text;
    bool is_signed;
    size_t size;
};

template <class T>
consteval ArgShape shape_of() {
    using U = std::remove_cv_t<T>;
    if constexpr (std::is_pointer_v<U>) {
        return {std::is_same_v<std::remove_cv_t<std::remove_pointer_t<U>>, char>, false, 0};
    } else if constexpr (std::is_integral_v<U> && !std::is_same_v<U, bool>) {
        // Narrower integers reach the printer as an int.
        if constexpr (sizeof(U) < sizeof(int)) return {false, true, sizeof(int)};
        else return {false, std::is_signed_v<U>, sizeof(U)};
    } else {
        return {false, false, 0};
    }
}

constexpr size_t size_for(int longs) { return longs == 0 ? sizeof(int) : longs == 1 ? sizeof(long) : sizeof(long long); }

// Whether conversion `c` with `longs` l's reads an argument of shape `a`.
consteval bool fits(char c, int longs, const ArgShape& a) {
    if (c == 's') return longs == 0 && a.text;
    if (c != 'd' && c != 'u' && c != 'x') return false;
    return !a.text && a.size == size_for(longs) && a.is_signed == (c == 'd');
}

// Whether `format` takes exactly these arguments, in this order.
consteval bool takes(const char* format, const ArgShape* args, size_t count) {
    size_t used = 0;
    for (const char* f = format; *f; ++f) {
        if (*f != '%') continue;
        int longs = 0;
        while (f[1] == 'l') ++longs, ++f;
        char c = *++f;
        if (c == '%' && longs == 0) continue;
        if (longs > 2 || used == count || !fits(c, longs, args[used])) return false;
        ++used;
    }
    return used == count;
}

template <class... Args>
consteval bool line_takes(Line id) {
    constexpr ArgShape shapes[sizeof...(Args) + 1] = {shape_of<Args>()..., ArgShape{}};
    return takes(line_text(id).format, shapes, sizeof...(Args));
}

// Not constexpr: reaching it at compile time stops the build at the call.
inline void line_format_does_not_take_these_arguments() {}

}  // namespace line_check

// A line id checked at compile time against the arguments given with it.
template <class... Args>
struct LineWith {
    Line id;
    consteval LineWith(Line line) : id(line) {
        if (!line_check::line_takes<Args...>(line)) line_check::line_format_does_not_take_these_arguments();
    }
};

}  // namespace pondrel
