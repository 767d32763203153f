#include "extract/watched_data.h"

#include <algorithm>

#include "archive/look_ahead.h"
#include "archive/source_window.h"
#include "archive/well_formed.h"
#include "extract/entry_data.h"
#include "extract/recovery.h"

namespace pondrel {

namespace {

inline constexpr uint32_t kMostPadding = 3;

// Whether more of the data may follow the window's end.
bool more_may_follow(const SourceWindow& w) { return w.full() || w.cut_short; }

enum class Check { yes, no, wants_view };

// A well-formed header whose entry puts a well-formed header next, or whose
// next lies past what the window shows from its front half; a trailer
// checks out by itself. One in the back half is looked at again from the
// front, so the window moves at most once per half of it.
Check checks_out(Run& run, uint64_t at) {
    HeaderLook first = look_at_header(run, at, false);
    if (!first.well_formed) return Check::no;
    if (first.trailer) return Check::yes;
    const SourceWindow& w = run.window;
    if (first.next + kHeaderReach <= w.valid || !more_may_follow(w))
        return look_at_header(run, first.next, false).well_formed ? Check::yes : Check::no;
    return at >= kWindowSize / 2 ? Check::wants_view : Check::yes;
}

// The first header in [from, to) that checks out or wants the window moved;
// the signatures before it are data.
SignatureFind first_standing(Run& run, uint64_t from, uint64_t to) {
    for (;;) {
        SignatureFind found = find_signature(run, from, to);
        if (!found.found || checks_out(run, found.at) != Check::no) return found;
        from = found.at + 1;
    }
}

// The data ends at the header at `at`, less the NUL padding before it.
Step cut_at(Run& run, platform::Handle& target, uint32_t at, uint32_t done) {
    SourceWindow& w = run.window;
    EntryHeader& h = run.header;
    uint32_t padding = nuls_before(run, at, w.pos);
    uint32_t piece = at - padding - w.pos;
    if (piece > 0 && put_piece(run, target, piece) == Step::end) return Step::end;
    h.data_size = done + piece;
    h.padding_found = padding;
    say_data_cut(h, w.offset + padding);
    return Step::go_on;
}

}  // namespace

Step copy_watched_data(Run& run, platform::Handle target) {
    if (reach_data(run) == Step::end) return Step::end;
    SourceWindow& w = run.window;
    uint32_t owed = run.header.data_size;
    uint32_t done = 0;
    while (owed > 0) {
        if (w.pos >= w.valid) {
            // Unpacked bytes that end inside the data leave what came out.
            if (!more_may_follow(w)) {
                cut_short(run);
                return Step::go_on;
            }
            if (refill(run) == Step::end) return Step::end;
            continue;
        }
        // A header is looked for only where its whole reach is in the window.
        uint32_t to = w.pos + std::min(owed, w.left());
        uint32_t safe = w.valid > kHeaderReach ? w.valid - kHeaderReach : 0;
        if (more_may_follow(w) && to > safe) to = safe;
        if (to <= w.pos) {
            if (compact(run) == Step::end) return Step::end;
            continue;
        }
        SignatureFind found = first_standing(run, w.pos, to);
        if (found.found && checks_out(run, found.at) == Check::yes)
            return cut_at(run, target, static_cast<uint32_t>(found.at), done);
        // Brought to the window's front with its padding, it is looked at again.
        uint32_t ahead = static_cast<uint32_t>((found.found ? found.at : to) - w.pos);
        uint32_t piece = !found.found ? ahead : ahead > kMostPadding ? ahead - kMostPadding : 0;
        if (put_piece(run, target, piece) == Step::end) return Step::end;
        owed -= piece;
        done += piece;
        if (found.found && compact(run) == Step::end) return Step::end;
    }
    return Step::go_on;
}

}  // namespace pondrel
