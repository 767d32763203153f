/*
 * Keeps one record, run.part, for the stretch of the source being walked, and turns it into a
 * report entry and perhaps a printed row when it ends. Beginning a part stores the run's loss
 * counters; ending it compares them with their present values to tell damaged from whole. Plain
 * and other parts share that record, so only one is open at a time. The report gets each part that
 * ends, while rows depend on the output options.
 */
#include "core/part_log.h"

#include <cstdio>

#include "core/human_size.h"
#include "core/report.h"
#include "core/say.h"

namespace pondrel {

namespace {

// What the run had lost or passed over when the part began, so what it
// met inside shows as damage.
bool damage_since(const Run& run) {
    // The lost flag is tested bare because begin_part clears it; the other three are running
    // totals, so only a difference counts: 500 skipped at the start and 512 now means damage.
    const PartRecord& p = run.part;
    return run.counts.lost || run.counts.skipped != p.skipped_before || run.counts.not_made != p.not_made_before ||
           run.counts.lost_files != p.lost_files_before;
}

// Start, end and size in the source, kind, unpacked size, entries, state;
// numbers in columns as wide as the head's, kinds and states to the left.
void say_table_row(const PartRecord& p, uint64_t end, uint64_t unpacked, const char* state) {
    char size[kHumanSizeRoom], extracted[kHumanSizeRoom], row[160];
    human_size(end - p.start, size);
    human_size(unpacked, extracted);
    std::snprintf(row, sizeof row, "%10llu  %10llu  %10s  %-6s  %10s  %7lu  %s", static_cast<unsigned long long>(p.start),
                  static_cast<unsigned long long>(end), size, p.kind, extracted, p.entries, state);
    say(Line::listing_row, row);
}

// Tab-separated, the first five columns as other tools' raw examine lines.
void say_raw_row(const PartRecord& p, uint64_t end, uint64_t unpacked, const char* state) {
    // The casts match the format's %llu, as uint64_t is plain unsigned long on some platforms.
    say(Line::examine_raw, static_cast<unsigned long long>(p.start),
                   static_cast<unsigned long long>(end), static_cast<unsigned long long>(end - p.start), p.kind,
                   static_cast<unsigned long long>(unpacked), p.entries, state);
}

}  // namespace

void begin_part(Run& run, const char* kind, uint64_t start) {
    PartRecord& p = run.part;
    // Must come before the copies below: ending the plain part raises p.listed in this same
    // record.
    if (p.open && p.plain) end_plain_part(run, start);
    uint32_t number = p.number + 1;
    uint32_t listed = p.listed;
    p = PartRecord{};
    p.number = number;
    p.listed = listed;
    p.picked = part_is_picked(run.options.parts, number);
    p.open = true;
    p.kind = kind;
    p.plain = false;
    p.start = start;
    // Saved because the flag is cleared below; end_part merges it back.
    p.lost_before = run.counts.lost;
    p.skipped_before = run.counts.skipped;
    p.not_made_before = run.counts.not_made;
    p.lost_files_before = run.counts.lost_files;
    // Damage is counted afresh within each part.
    run.counts.lost = false;
}

void begin_plain_part(Run& run, uint64_t start) {
    if (run.part.open) return;
    begin_part(run, "cpio", start);
    // Set after the call, since begin_part clears it and end_plain_part ends only parts marked
    // plain.
    run.part.plain = true;
}

void count_part_entry(Run& run) {
    if (run.part.open) ++run.part.entries;
}

void end_part(Run& run, uint64_t end, uint64_t unpacked, bool damaged) {
    PartRecord& p = run.part;
    if (!p.open) return;
    // Entries still with the workers count in the part they came from.
    report_settle();
    damaged = damaged || damage_since(run);
    report_part(run, end, unpacked, damaged);
    // Done after damage_since, or a loss in an earlier part would mark this one damaged.
    run.counts.lost = run.counts.lost || p.lost_before;
    // From here a second end_part does nothing until another part begins.
    p.open = false;
    ++p.listed;
    if (run.options.output != Output::examine) return;
    const char* state = damaged ? "damaged" : "whole";
    if (run.options.examine_form == ExamineForm::table) say_table_row(p, end, unpacked, state);
    if (run.options.examine_form == ExamineForm::raw) say_raw_row(p, end, unpacked, state);
}

void end_plain_part(Run& run, uint64_t end) {
    // Plain data unpacks to its own length: from 512 to 2048 both sizes are 1536.
    if (run.part.open && run.part.plain) end_part(run, end, end - run.part.start, false);
}

bool part_is_picked(const PartList& list, uint32_t number) {
    if (list.count == 0) return true;
    // Both ends are included, so 2 to 4 takes 2, 3 and 4; ranges may overlap or come in any order.
    for (uint32_t i = 0; i < list.count; ++i)
        if (number >= list.ranges[i].first && number <= list.ranges[i].last) return true;
    return false;
}

void say_stretch_row(const Run& run, uint64_t at, uint64_t count, const char* name) {
    const char* kind = "lost";
    auto start = static_cast<unsigned long long>(at), end = static_cast<unsigned long long>(at + count);
    if (run.options.examine_form == ExamineForm::raw) {
        say(Line::examine_raw_salvage, start, end, static_cast<unsigned long long>(count), kind,
                       static_cast<unsigned long long>(count), name);
        return;
    }
    if (run.options.examine_form != ExamineForm::table) return;
    // The name stands in the state column, hence the extra room.
    char size[kHumanSizeRoom], row[160 + kSalvageNameRoom];
    human_size(count, size);
    std::snprintf(row, sizeof row, "%10llu  %10llu  %10s  %-6s  %10s  %7lu  %s", start, end, size, kind, size, 0ul,
                  name);
    say(Line::listing_row, row);
}

void say_parts_head(const Run& run) {
    if (run.options.output != Output::examine || run.options.examine_form != ExamineForm::table) return;
    char head[160];
    // These widths must match the row formats in say_table_row and say_stretch_row, or the columns
    // shift.
    std::snprintf(head, sizeof head, "%10s  %10s  %10s  %-6s  %10s  %7s  %s", "Start", "End", "Size", "Compr.",
                  "Extracted", "Entries", "State");
    say(Line::listing_row, head);
}

void say_parts_count(const Run& run) {
    if (run.options.output != Output::examine || run.options.examine_form != ExamineForm::count) return;
    say(Line::examine_count, static_cast<unsigned long>(run.part.listed));
}

}  // namespace pondrel
