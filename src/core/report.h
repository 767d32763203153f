#pragma once
// --report FILE: the run told as JSON Lines, one object a line, each written
// whole the moment it is known, so a run that stops leaves whole lines. A
// "part" object as each part ends, an "entry" object for each entry but the
// trailer once the next entry's line is let out (or its part or the run
// ends), a "line" object for each line the run says, an "amend" object where a later line changes an entry written
// already, and an "end" object last. Only the thread that runs the
// extraction reports, and entries in the order their lines come out.
#include <cstdint>

#include "core/run_state.h"

namespace pondrel {

// The file the user named, or "-" for standard output, made before anything
// is extracted; false when it cannot be made.
bool open_report(const char* path);
bool reporting();

// What an entry's object says of it besides its outcome.
struct ReportedEntry {
    const char* read_name = nullptr;  // as the archive holds it; null: the header read last
    uint32_t read_length = 0;
    const char* name = "";  // as it is made
    uint32_t name_length = 0;
    const char* kind = "file";
    uint32_t mode = 0, size = 0, name_size = 0;
    uint64_t data_offset = 0;
};

// What befell an entry; several may.
enum EntryMark : uint32_t {
    kMarkRefused = 1u << 0,
    kMarkNotMade = 1u << 1,
    kMarkLeftOut = 1u << 2,  // not made, on purpose: no loss
    kMarkKept = 1u << 3,
    kMarkExcluded = 1u << 4,
    kMarkListed = 1u << 5,
    kMarkWrongBytes = 1u << 6,
    kMarkCut = 1u << 7,
    kMarkChecksumFailed = 1u << 8,
    kMarkChecksumPassed = 1u << 9,
};

// The archive's own name for the header just read, before a root is taken
// off or a byte mended.
void report_header_read(const EntryHeader& header);
// Entries handed to workers before now are taken first, so objects keep
// the order of the entries.
void report_settle();
// An entry's line is let out now (or would be, with -q): the entry before
// it is written. `marks` are what is known of it already.
void report_entry(const Run& run, const ReportedEntry& entry, uint32_t marks = 0);
// The number of the entry whose line came last, counted from 1; 0 for none.
uint32_t reported_entry();
// On that entry.
void report_mark(uint32_t marks);
void report_lost_bytes(uint64_t count);
// On entry `number`, whose object may be written already.
void report_amend(uint32_t number, uint32_t marks);
// Where the current part's stream was damaged and went on again, in the source.
void report_damage(uint64_t at);
void report_resume(uint64_t at);
// The current part ends, as --examine lists it.
void report_part(const Run& run, uint64_t end, uint64_t unpacked, bool damaged);
// A line's text as the console shows it, its first bytes only.
struct LineCopy {
    char text[16384];
    size_t length = 0;
    bool cut = false;  // the line ran on past `text`
};
// A line the run said, whether or not -q shows it: its id and class from
// the table of lines and the entry whose line came last. Written at once.
void report_line(const char* id, const char* kind, const LineCopy& line);
// The last object, with the summary's counts and the exit status; `signal`
// is the stop signal's number, or 0.
void report_end(const Run& run, int exit_status, int signal);

}  // namespace pondrel
