/*
 * Answers the extraction's questions about damage inside the open stream from two lists in its
 * damage record: spans of lost bytes and resume events, both placed by unpacked offset. The span
 * lookups give nothing unless a stream is open. Reporting a resume may also raise a flag that one
 * later call takes and clears.
 */
#include "streams/damage_record.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/run_end.h"
#include "core/say.h"
#include "streams/compressed_stream.h"
#include "streams/stream_magic.h"

namespace pondrel {

uint64_t lost_between(const Run& run, uint64_t from, uint64_t to) {
    const std::vector<LostSpan>& spans = run.stream.damage.lost;
    if (!unpacking(run) || spans.empty() || from >= to) return 0;
    // The search needs spans in ascending order without overlap; it skips those ending at or
    // before `from`. With a span at 10 of 5 bytes, the range [12, 20) counts 15 - 12 = 3.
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
        uint64_t a = std::max(from, l->at), b = std::min(to, l->at + l->count);
        std::memset(bytes + (a - from), 0, b - a);
    }
}

void say_resumes_before(Run& run, uint64_t at) {
    StreamRecord& s = run.stream;
    DamageRecord& d = s.damage;
    const char* name = packing_name(s.packing);
    // `said` outlives the call, so no resume is reported twice; passing UINT64_MAX flushes the
    // rest at the stream's end.
    for (; d.said < d.resumes.size() && d.resumes[d.said].unpacked_at <= at; ++d.said) {
        const ResumeEvent& e = d.resumes[d.said];
        auto failed = static_cast<unsigned long long>(s.start + e.failed_at);
        auto resumed = static_cast<unsigned long long>(s.start + e.resume_at);
        say_format("Warning: %s data is damaged at abs %llu %llx\n", name, failed, failed);
        run.counts.lost = true;
        warning_pause(run);
        say_format("Note: %s data resumes at abs %llu %llx, %llu bytes passed over\n", name, resumed, resumed,
                   static_cast<unsigned long long>(e.resume_at > e.failed_at ? e.resume_at - e.failed_at : 0));
        // Stays set until take_realign clears it, even across later resumes of known length.
        if (e.realign) d.realign = true;
    }
}

bool take_realign(Run& run) { return std::exchange(run.stream.damage.realign, false); }

}  // namespace pondrel
