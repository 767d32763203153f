/*
 * Steps over the padding to a header whose signature is unreadable, once its fields and what
 * follows it bear it out.
 */
#include "archive/damaged_signature.h"

#include "archive/look_ahead.h"
#include "archive/well_formed.h"
#include "core/say.h"

namespace pondrel {

bool take_damaged_signature(Run& run) {
    SourceWindow& w = run.window;
    // Offset 118 gives a skip of 2, offset 120 none.
    uint32_t skip = static_cast<uint32_t>((4 - w.offset % 4) % 4);
    uint64_t due = uint64_t(w.pos) + skip;
    begin_look_ahead(run, due);
    if (signature_seen(run, due) != Seen::no) return false;
    HeaderLook h = look_at_header(run, due, true);
    // Decoding reads the header from the window, so it must be there whole.
    if (!h.well_formed || due + kHeaderSize + h.namesize > w.valid) return false;
    if (!damaged_chain_ends_at_signature(run, due)) return false;
    // Moved only after the last check, so a refusal leaves the scan to start before the padding.
    w.pos += skip;
    w.offset += skip;
    say(Line::damaged_signature,
               static_cast<unsigned long long>(w.offset), static_cast<unsigned long long>(w.offset));
    return true;
}

}  // namespace pondrel
