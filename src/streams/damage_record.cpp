/*
 * Turns the marks that decoding leaves in the stream's damage record into reports, and names the
 * files whose bytes failed a check. A finished file goes to await_check, which names it at once,
 * drops it as settled or queues it. say_resumes_before then walks the resumes in order, and
 * name_unchecked matches each failed stretch against the queue. At the stream's end the remaining
 * resumes must be reported before a final failure is named. File ranges are unpacked offsets,
 * while the printed damage and resume positions are offsets in the outer source.
 */
#include "streams/damage_record.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/report.h"
#include "core/run_end.h"
#include "core/say.h"
#include "streams/compressed_stream.h"
#include "streams/stream_magic.h"

namespace pondrel {

uint64_t lost_between(const Run& run, uint64_t from, uint64_t to) {
    const std::vector<LostSpan>& spans = run.stream.damage.lost;
    if (!unpacking(run) || spans.empty() || from >= to) return 0;
    // The search by span end needs spans sorted and apart. With spans 10 to 15 and 30 to 40, the
    // range 12 to 35 starts at the first span and counts 3 + 5 = 8.
    auto first = std::upper_bound(spans.begin(), spans.end(), from,
                                  [](uint64_t at, const LostSpan& l) { return at < l.at + l.count; });
    uint64_t n = 0;
    for (auto l = first; l != spans.end() && l->at < to; ++l)
        n += std::min(to, l->at + l->count) - std::max(from, l->at);
    return n;
}

void keep_lost_nul(const Run& run, unsigned char* bytes, uint64_t from, uint32_t n) {
    const std::vector<LostSpan>& spans = run.stream.damage.lost;
    if (!unpacking(run) || spans.empty()) return;
    uint64_t to = from + n;
    auto first = std::upper_bound(spans.begin(), spans.end(), from,
                                  [](uint64_t at, const LostSpan& l) { return at < l.at + l.count; });
    for (auto l = first; l != spans.end() && l->at < to; ++l) {
        // `bytes` holds offset `from` at index 0, so a span that began earlier is clipped before
        // the subtraction, which would wrap otherwise.
        uint64_t a = std::max(from, l->at), b = std::min(to, l->at + l->count);
        std::memset(bytes + (a - from), 0, b - a);
    }
}

namespace {

// Bytes before this passed their checks, or belong to a stretch reported
// already: no report to come reaches back to them.
uint64_t settled_to(const DamageRecord& d) {
    uint64_t to = d.checked_to;
    // A chunk's marks arrive together, so checked_to may already lie past a resume not yet
    // reported. Files from its unchecked stretch on must stay queued until that report names them.
    if (d.said < d.resumes.size()) to = std::min(to, d.resumes[d.said].unchecked_from);
    return to;
}

// `entry`: the file's number in the report.
void say_unchecked(Run& run, const char* name, bool counted, uint32_t entry) {
    say(Line::wrong_bytes, name,
               packing_name(run.stream.packing));
    report_amend(entry, kMarkWrongBytes);
    if (counted && run.counts.files_made > 0) --run.counts.files_made;
    run.counts.lost = true;
}

bool reaches_into(uint64_t from, uint64_t to, const LostSpan& s) {
    // Both ranges are half-open. Without the count test, an empty stretch at 50 would seem to
    // touch a file from 40 to 60.
    return s.count > 0 && from < s.at + s.count && to > s.at;
}

// Files whose bytes all come before `to` are named or vouched for by then.
void forget_before(FilesAwaitingCheck& w, uint64_t to) {
    if (w.files.empty() || w.files.back().to <= to) return w.clear();
    // The names stay when files leave the front, since the files kept hold offsets into them.
    auto first = std::find_if(w.files.begin(), w.files.end(), [to](const AwaitingFile& f) { return f.to > to; });
    w.files.erase(w.files.begin(), first);
}

// The damage line and the pause's line in one write: junk full of damage
// prints them by the hundred thousand.
void say_damage_with_pause(Run& run, const char* name, unsigned long long failed) {
    if (run.ended) return say(Line::stream_damaged, name, failed, failed);
    say(Line::stream_damaged_wait, name, failed, failed);
    wait_after_warning(run);
}

}  // namespace

void await_check(Run& run, const char* name, uint64_t from, uint64_t to, bool cut) {
    DamageRecord& d = run.stream.damage;
    if (!unpacking(run) || from > to || to == 0) return;
    // A file with no data is as sound as its header, whose last byte is before it.
    if (from == to) --from;
    bool counted = !cut;
    bool ends_at_failure = d.failure_said && to == d.failed.at + d.failed.count;
    if (reaches_into(from, to, d.failed) || (cut && ends_at_failure))
        return say_unchecked(run, name, counted, reported_entry());
    if (cut) {
        // One cut file is held at a time. Its name is stored with its NUL, so even an empty name
        // leaves cut_name non-empty, which marks the file as pending.
        d.cut = {0, from, to, false, reported_entry()};
        d.cut_name.assign(name, name + std::strlen(name) + 1);
        return;
    }
    FilesAwaitingCheck& w = d.awaiting;
    uint64_t settled = settled_to(d);
    if (!w.files.empty() && w.files.front().to <= settled) forget_before(w, settled);
    if (to <= settled) return;
    w.files.push_back({static_cast<uint32_t>(w.names.size()), from, to, counted, reported_entry()});
    w.names.insert(w.names.end(), name, name + std::strlen(name) + 1);
}

void name_unchecked(Run& run, uint64_t from, uint64_t to) {
    DamageRecord& d = run.stream.damage;
    // Kept after this call so that a file finished later can still be matched in await_check.
    d.failed = {from, to > from ? to - from : 0};
    d.failure_said = true;
    for (const AwaitingFile& f : d.awaiting.files)
        if (reaches_into(f.from, f.to, d.failed))
            say_unchecked(run, &d.awaiting.names[f.name_at], f.counted, f.entry);
    // Comes after the loop, which still reads the queued names. A file running past `to` stays, as
    // its later bytes are still unsettled.
    forget_before(d.awaiting, to);
    // A file cut where the damage was lost what came after, checked or not.
    if (!d.cut_name.empty() && (d.cut.to == to || reaches_into(d.cut.from, d.cut.to, d.failed))) {
        say_unchecked(run, d.cut_name.data(), false, d.cut.entry);
        d.cut_name.clear();
    }
}

void say_resumes_before(Run& run, uint64_t at) {
    StreamRecord& s = run.stream;
    DamageRecord& d = s.damage;
    const char* name = packing_name(s.packing);
    // `said` persists between calls, so no resume is reported twice.
    for (; d.said < d.resumes.size() && d.resumes[d.said].unpacked_at <= at; ++d.said) {
        const ResumeEvent& e = d.resumes[d.said];
        auto failed = static_cast<unsigned long long>(s.start + e.failed_at);
        auto resumed = static_cast<unsigned long long>(s.start + e.resume_at);
        report_damage(failed);
        run.counts.lost = true;
        say_damage_with_pause(run, name, failed);
        name_unchecked(run, e.unchecked_from, e.unpacked_at);
        report_resume(resumed);
        say(Line::stream_resumes, name, resumed, resumed,
                   static_cast<unsigned long long>(e.resume_at > e.failed_at ? e.resume_at - e.failed_at : 0));
        if (e.realign) d.realign = true;
    }
}

bool take_realign(Run& run) { return std::exchange(run.stream.damage.realign, false); }

bool resumed_unknown_at(const Run& run, uint64_t at) {
    const std::vector<ResumeEvent>& resumes = run.stream.damage.resumes;
    // Walks back from the newest, through resumes that share this offset, and counts those not yet
    // reported too.
    for (auto e = resumes.rbegin(); e != resumes.rend() && e->unpacked_at >= at; ++e)
        if (e->realign && e->unpacked_at == at) return true;
    return false;
}

}  // namespace pondrel
