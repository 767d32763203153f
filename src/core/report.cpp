/*
 * Turns the events of a run into JSON objects, built one at a time in a static buffer and written
 * to a file or standard output. An entry's object is held back so that marks, lost bytes and
 * amendments can still change it; the next entry, the end of its part or the end of the run writes
 * it. Damage and resume offsets gather separately and go out with their part. All state sits in
 * one global without a lock, and the reporting calls do nothing before a successful open or after
 * the end object.
 */
#include "core/report.h"

#include <cstring>

#include "core/json_line.h"
#include "core/say.h"

namespace pondrel {

namespace {

// Past this many damage or resume offsets in one part only their count grows.
constexpr uint32_t kMostOffsets = 1000;
// Two names of kNameBufferSize bytes, each as text (six bytes a byte at
// most) and as hexadecimal, or a part's offsets, with room to spare.
constexpr size_t kLineRoom = 128 * 1024;

// The one entry whose object is still open to change. Names are copied in without a NUL, so each
// is only valid together with its length.
struct HeldEntry {
    bool open = false;
    uint32_t number = 0, part = 0;
    char read_name[kNameBufferSize];
    uint32_t read_length = 0;
    char name[kNameBufferSize];
    uint32_t name_length = 0;
    // Only the pointer is held, so the string must stay alive until the entry is written.
    const char* kind = "";
    uint32_t mode = 0, size = 0, name_size = 0;
    uint64_t data_offset = 0;
    uint32_t marks = 0;
    uint64_t lost_bytes = 0;
};

// The counts may exceed the arrays, so an index or a length taken from them must go through
// `listed` first.
struct PartOffsets {
    uint64_t damage[kMostOffsets];
    uint64_t resumes[kMostOffsets];
    uint32_t damage_count = 0, resume_count = 0;
};

struct Report {
    bool on = false;
    bool to_stdout = false;
    platform::Handle file = platform::kNoHandle;
    char read_name[kNameBufferSize];
    uint32_t read_length = 0;
    HeldEntry entry;
    uint32_t entries = 0;
    PartOffsets part;
    // Every JsonLine is built here, so one line has to be written before the next is begun.
    char bytes[kLineRoom];
};

Report g_report;

void write_line(const JsonLine& line) {
    if (g_report.to_stdout) platform::print_to(platform::Stream::out, line.bytes, line.used);
    else platform::write_bytes(g_report.file, line.bytes, static_cast<uint32_t>(line.used));
}

JsonLine new_line(const char* type) {
    JsonLine line{g_report.bytes, sizeof g_report.bytes};
    json_begin(line, type);
    return line;
}

bool any(uint32_t marks, uint32_t wanted) { return (marks & wanted) != 0; }

// The one word that says most, worst first.
const char* outcome_of(uint32_t marks, uint64_t lost_bytes) {
    if (any(marks, kMarkRefused)) return "refused";
    if (any(marks, kMarkNotMade | kMarkLeftOut)) return "not_made";
    if (any(marks, kMarkKept)) return "kept";
    if (any(marks, kMarkExcluded)) return "excluded";
    if (any(marks, kMarkListed)) return "listed";
    if (any(marks, kMarkWrongBytes)) return "wrong_bytes";
    if (any(marks, kMarkCut)) return "cut";
    if (lost_bytes > 0) return "lost_bytes";
    if (any(marks, kMarkChecksumFailed)) return "checksum_failed";
    return "whole";
}

// What nobody wanted made is no loss, however its bytes came.
bool is_loss(uint32_t marks, uint64_t lost_bytes) {
    if (any(marks, kMarkLeftOut | kMarkKept | kMarkExcluded | kMarkListed)) return false;
    return lost_bytes > 0 ||
           any(marks, kMarkRefused | kMarkNotMade | kMarkWrongBytes | kMarkCut | kMarkChecksumFailed);
}

// A failure outweighs a pass when both marks are set, as marks are only ever added to an entry.
const char* checksum_of(uint32_t marks) {
    if (any(marks, kMarkChecksumFailed)) return "failed";
    return any(marks, kMarkChecksumPassed) ? "passed" : "none";
}

void write_entry(const HeldEntry& e) {
    JsonLine line = new_line("entry");
    json_number(line, "entry", e.number);
    json_number(line, "part", e.part);
    json_text(line, "name", e.read_name, e.read_length);
    json_hex(line, "name_hex", e.read_name, e.read_length);
    json_text(line, "made_as", e.name, e.name_length);
    json_hex(line, "made_as_hex", e.name, e.name_length);
    json_word(line, "kind", e.kind);
    json_number(line, "mode", e.mode);
    json_number(line, "size", e.size);
    json_number(line, "name_size", e.name_size);
    json_number(line, "data_offset", e.data_offset);
    json_word(line, "outcome", outcome_of(e.marks, e.lost_bytes));
    json_bool(line, "cut", any(e.marks, kMarkCut));
    json_number(line, "lost_bytes", e.lost_bytes);
    json_bool(line, "wrong_bytes", any(e.marks, kMarkWrongBytes));
    json_word(line, "checksum", checksum_of(e.marks));
    json_bool(line, "loss", is_loss(e.marks, e.lost_bytes));
    json_end(line);
    write_line(line);
}

// Clears `open` as it writes, so an entry goes out once and callers need not ask whether one is
// held.
void write_held_entry() {
    HeldEntry& e = g_report.entry;
    if (!e.open) return;
    e.open = false;
    write_entry(e);
}

// Cuts the name to 4095 bytes and returns the length kept, which the caller must store because no
// NUL is added: 5000 bytes in, 4095 out.
uint32_t copy_name(char* to, const char* from, uint32_t length) {
    length = length < kNameBufferSize ? length : kNameBufferSize - 1;
    std::memcpy(to, from, length);
    return length;
}

void keep_offset(uint64_t* offsets, uint32_t& count, uint64_t at) {
    if (count < kMostOffsets) offsets[count] = at;
    ++count;
}

// How many offsets are really stored: after 1003 damages the count is 1003, but only 1000 may be
// read from the array.
uint32_t listed(uint32_t count) { return count < kMostOffsets ? count : kMostOffsets; }

}  // namespace

bool open_report(const char* path) {
    Report& r = g_report;
    r.to_stdout = std::strcmp(path, "-") == 0;
    if (!r.to_stdout) r.file = platform::create_for_writing(path);
    // With standard output no handle is opened, so `file` stays kNoHandle and `to_stdout` alone
    // switches reporting on.
    r.on = r.to_stdout || r.file != platform::kNoHandle;
    return r.on;
}

bool reporting() { return g_report.on; }

void report_header_read(const EntryHeader& header) {
    if (!g_report.on) return;
    // Copied at once, as report_entry falls back on this name when its caller passes no
    // `read_name`.
    g_report.read_length = copy_name(g_report.read_name, header.name, header.name_length);
}

void report_settle() {
    if (g_report.on) let_out_held_lines();
}

void report_entry(const Run& run, const ReportedEntry& entry, uint32_t marks) {
    if (!g_report.on) return;
    // Must come before any field is set: the new entry reuses the same storage.
    write_held_entry();
    HeldEntry& e = g_report.entry;
    e.open = true;
    // Numbers start at 1, which leaves 0 free to mean no entry in reported_entry and report_amend.
    e.number = ++g_report.entries;
    e.part = run.part.open ? run.part.number : 0;
    if (entry.read_name) e.read_length = copy_name(e.read_name, entry.read_name, entry.read_length);
    else e.read_length = copy_name(e.read_name, g_report.read_name, g_report.read_length);
    e.name_length = copy_name(e.name, entry.name, entry.name_length);
    e.kind = entry.kind;
    e.mode = entry.mode;
    e.size = entry.size;
    e.name_size = entry.name_size;
    e.data_offset = entry.data_offset;
    // Assigned, not added, so nothing of the entry before carries over; report_mark adds to it
    // from here on.
    e.marks = marks;
    e.lost_bytes = 0;
}

uint32_t reported_entry() { return g_report.on ? g_report.entries : 0; }

void report_line(const char* id, const char* kind, const LineCopy& said) {
    if (!g_report.on) return;
    JsonLine line = new_line("line");
    json_word(line, "id", id);
    json_word(line, "class", kind);
    // The entry named here may still be held, so a line with `after_entry` 5 can stand in the
    // output ahead of entry 5's own object.
    json_number(line, "after_entry", g_report.entries);
    json_text(line, "text", said.text, said.length);
    json_bool(line, "text_cut", said.cut);
    json_end(line);
    write_line(line);
}

void report_mark(uint32_t marks) {
    if (g_report.on && g_report.entry.open) g_report.entry.marks |= marks;
}

void report_lost_bytes(uint64_t count) {
    if (g_report.on && g_report.entry.open) g_report.entry.lost_bytes += count;
}

// While entry `number` is still held the marks merge into its object. Once a later entry, a part's
// end or the run's end has let it out, a separate object is written that tells of the new marks
// alone.
void report_amend(uint32_t number, uint32_t marks) {
    if (!g_report.on || number == 0) return;
    HeldEntry& e = g_report.entry;
    if (e.open && e.number == number) {
        e.marks |= marks;
        return;
    }
    JsonLine line = new_line("amend");
    json_number(line, "entry", number);
    json_word(line, "outcome", outcome_of(marks, 0));
    // Written only when set: a missing field means this amendment brings no news of it, not that
    // it is false.
    if (any(marks, kMarkCut)) json_bool(line, "cut", true);
    if (any(marks, kMarkWrongBytes)) json_bool(line, "wrong_bytes", true);
    json_bool(line, "loss", is_loss(marks, 0));
    json_end(line);
    write_line(line);
}

void report_damage(uint64_t at) {
    if (g_report.on) keep_offset(g_report.part.damage, g_report.part.damage_count, at);
}

void report_resume(uint64_t at) {
    if (g_report.on) keep_offset(g_report.part.resumes, g_report.part.resume_count, at);
}

void report_part(const Run& run, uint64_t end, uint64_t unpacked, bool damaged) {
    if (!g_report.on) return;
    // Puts the part's last entry ahead of the part, and must precede new_line, which would share
    // its buffer.
    write_held_entry();
    const PartRecord& p = run.part;
    PartOffsets& o = g_report.part;
    JsonLine line = new_line("part");
    json_number(line, "part", p.number);
    json_number(line, "start", p.start);
    json_number(line, "end", end);
    json_number(line, "size", end - p.start);
    json_word(line, "kind", p.kind);
    json_number(line, "unpacked", unpacked);
    json_number(line, "entries", p.entries);
    // The run's count less its value when the part began: 700 now and 500 then give 200 for this
    // part.
    json_number(line, "skipped", run.counts.skipped - p.skipped_before);
    json_numbers(line, "damage", o.damage, listed(o.damage_count));
    json_number(line, "damage_count", o.damage_count);
    json_numbers(line, "resumes", o.resumes, listed(o.resume_count));
    json_number(line, "resume_count", o.resume_count);
    json_word(line, "state", damaged ? "damaged" : "whole");
    json_end(line);
    write_line(line);
    // Emptied here and not when a part opens, so offsets reported between two parts go to the
    // later one.
    o.damage_count = o.resume_count = 0;
}

void report_end(const Run& run, int exit_status, int signal) {
    Report& r = g_report;
    if (!r.on) return;
    write_held_entry();
    const RunCounts& c = run.counts;
    JsonLine line = new_line("end");
    json_number(line, "entries", r.entries);
    json_number(line, "parts", run.part.listed);
    json_number(line, "files_made", c.files_made);
    json_number(line, "dirs_made", c.dirs_made);
    json_number(line, "not_made", c.not_made);
    json_number(line, "skipped", c.skipped);
    json_number(line, "lost_files", c.lost_files);
    json_number(line, "largest_size", run.largest_size);
    // Keeps the low eight bits, so a negative status cannot become a huge number: -1 is written as
    // 255.
    json_number(line, "exit", static_cast<uint64_t>(exit_status & 255));
    json_number(line, "signal", static_cast<uint64_t>(signal));
    json_end(line);
    write_line(line);
    if (!r.to_stdout) platform::close_handle(r.file);
    // Turns every later reporting call into a no-op, so nothing is written to the closed handle.
    r.on = false;
}

}  // namespace pondrel
