#include "archive/look_ahead.h"

#include <algorithm>

#include "archive/source_window.h"

namespace pondrel {

namespace {

// Most peeks are 6 or 110 bytes; a page each keeps the next few in hand.
inline constexpr uint32_t kLeastRead = 4096;

Peek window_part(const SourceWindow& w, uint64_t at, uint32_t n) {
    uint32_t from = static_cast<uint32_t>(std::min<uint64_t>(at, w.valid));
    uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(n, w.valid - from));
    // A window that is not full holds the end of the source, unless a read
    // stopped short at a fault.
    return {w.bytes + from, count, count < n && !w.full() && !w.cut_short};
}

Peek from_source(Run& run, uint64_t at, uint32_t n) {
    LookAhead& a = run.ahead;
    uint64_t want_at = window_source_at(run) + at;
    bool held = want_at >= a.at && want_at - a.at <= a.count &&
                (want_at + n <= a.at + a.count || a.source_ends);
    if (!held) {
        uint32_t want = std::max(n, kLeastRead);
        platform::ReadResult got = platform::read_bytes_at(run.source, a.bytes, want, want_at);
        if (!got.ok) {
            a.refused = true;
            a.count = 0;
            return window_part(run.window, at, n);
        }
        a.at = want_at;
        a.count = got.count;
        a.source_ends = got.count < want;
    }
    uint32_t skip = static_cast<uint32_t>(want_at - a.at);
    uint32_t count = std::min(n, a.count - skip);
    return {a.bytes + skip, count, count < n};
}

// A pipe that has sent less than a window so far is read on first, up to
// what the rules ask for, so what they see does not hang on how its writer's
// pieces fell. The bytes already in the window stay where they are.
void top_up(Run& run, uint64_t end) {
    SourceWindow& w = run.window;
    while (w.cut_short && w.valid < end && w.valid < kWindowSize) {
        platform::ReadResult got = read_source(run, w.bytes + w.valid, kWindowSize - w.valid);
        // A fault is left for the next read of the window to report.
        if (!got.ok) return;
        w.valid += got.count;
        w.cut_short = got.cut;
        w.source_at_known = false;
    }
}

}  // namespace

void begin_look_ahead(Run& run, uint64_t data_start) { run.ahead.limit = data_start + kLookAheadReach; }

Peek peek(Run& run, uint64_t at, uint32_t n) {
    SourceWindow& w = run.window;
    uint64_t allowed = run.ahead.limit > at ? run.ahead.limit - at : 0;
    uint32_t asked = static_cast<uint32_t>(std::min<uint64_t>(n, allowed));
    top_up(run, at + asked);
    Peek p = at + asked <= w.valid || !w.full() || !source_is_file(run) || run.ahead.refused
                 ? window_part(w, at, asked)
                 : from_source(run, at, asked);
    // Whatever lies past the reach stays unseen, not ended.
    if (asked < n && p.count == asked) p.source_ends = false;
    return p;
}

}  // namespace pondrel
