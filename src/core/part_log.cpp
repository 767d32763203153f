/*
 * Keeps the one part record of the run and prints its line when the part ends under examine.
 * Beginning a part saves the run's counts, and ending it compares them to tell whether damage was
 * met inside. The `lost` flag is cleared at the start and joined with its saved value at the end,
 * so the run's total survives.
 */
#include "core/part_log.h"

#include "core/say.h"

namespace pondrel {

namespace {

// What the run had lost or passed over when the part began, so what it
// met inside shows as damage.
bool damage_since(const Run& run) {
    const PartRecord& p = run.part;
    return run.counts.lost || run.counts.skipped != p.skipped_before || run.counts.not_made != p.not_made_before ||
           run.counts.lost_files != p.lost_files_before;
}

}  // namespace

void begin_part(Run& run, const char* kind, uint64_t start) {
    PartRecord& p = run.part;
    // Must come before the record is reset: ending the plain part prints from it and puts the
    // earlier `lost` back, which is then saved below.
    if (p.open && p.plain) end_plain_part(run, start);
    p = PartRecord{};
    p.open = true;
    p.kind = kind;
    p.plain = false;
    p.start = start;
    p.lost_before = run.counts.lost;
    p.skipped_before = run.counts.skipped;
    p.not_made_before = run.counts.not_made;
    p.lost_files_before = run.counts.lost_files;
    // Damage is counted afresh within each part.
    run.counts.lost = false;
}

void begin_plain_part(Run& run, uint64_t start) {
    // Headers unpacked from an open stream belong to that stream's part.
    if (run.part.open) return;
    begin_part(run, "plain", start);
    run.part.plain = true;
}

void count_part_entry(Run& run) {
    if (run.part.open) ++run.part.entries;
}

void end_part(Run& run, uint64_t end, uint64_t unpacked, bool damaged) {
    PartRecord& p = run.part;
    if (!p.open) return;
    // Judged before `lost` is joined with the earlier value, or damage in a previous part would
    // mark this one.
    damaged = damaged || damage_since(run);
    run.counts.lost = run.counts.lost || p.lost_before;
    p.open = false;
    if (run.options.output != Output::examine) return;
    say_out_format("%llu %s %llu %llu %lu %s\n", static_cast<unsigned long long>(p.start), p.kind,
                   static_cast<unsigned long long>(end - p.start), static_cast<unsigned long long>(unpacked),
                   p.entries, damaged ? "damaged" : "whole");
}

void end_plain_part(Run& run, uint64_t end) {
    // Nothing is packed here, so both sizes are equal: a part from 512 to 1536 shows 1024 twice.
    if (run.part.open && run.part.plain) end_part(run, end, end - run.part.start, false);
}

}  // namespace pondrel
