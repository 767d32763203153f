/*
 * Fills a report entry from the header being handled, its data offset either passed in or worked
 * out while the window is still on the header.
 */
#include "extract/entry_report.h"

namespace pondrel {

const char* kind_word(EntryKind kind) {
    switch (kind) {
    case EntryKind::directory: return "directory";
    case EntryKind::file: return "file";
    case EntryKind::symlink: return "symlink";
    case EntryKind::special: return "special";
    }
    return "file";
}

// As move_to_data moves the offset: past the header and name, then to a multiple of 4.
uint64_t data_offset_from_header(const SourceWindow& w, const EntryHeader& h) {
    uint64_t at = w.offset + kHeaderSize + h.name_span;
    // The outer % 4 keeps an aligned offset in place: 118 becomes 120, but 120 stays 120 instead
    // of becoming 124.
    return at + (4 - at % 4) % 4;
}

void report_header_entry(const Run& run, uint64_t data_offset, uint32_t marks) {
    const EntryHeader& h = run.header;
    // Tested here because examine_entry hands over trailers too.
    if (!reporting() || is_trailer(h)) return;
    ReportedEntry e;
    e.name = h.name;
    e.name_length = h.name_length;
    e.kind = kind_word(entry_kind(h));
    e.mode = h.c_mode;
    e.size = h.c_filesize;
    e.name_size = h.c_namesize;
    e.data_offset = data_offset;
    report_entry(run, e, marks);
}

void report_entry_at_header(const Run& run, uint32_t marks) {
    report_header_entry(run, data_offset_from_header(run.window, run.header), marks);
}

}  // namespace pondrel
