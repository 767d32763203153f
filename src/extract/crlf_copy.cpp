#include "extract/crlf_copy.h"

#include "archive/source_window.h"
#include "core/run_end.h"
#include "extract/data_copy.h"
#include "extract/entry_data.h"
#include "extract/entry_kind.h"
#include "extract/translate.h"

namespace pondrel {

namespace {

// Drops the CR of every CR LF in [pos, valid) in place, until `owed` bytes
// are made; a CR at the window's end waits in `held_cr` for the next byte.
// Returns how many bytes were made; `used` gets how many were read.
uint32_t drop_crs(SourceWindow& w, uint32_t owed, bool& held_cr, uint32_t& used) {
    unsigned char* out = w.bytes + w.pos;
    uint32_t made = 0, in = w.pos;
    while (in < w.valid && made < owed) {
        unsigned char b = w.bytes[in++];
        if (b == '\r' && in == w.valid) {
            held_cr = true;
            break;
        }
        if (b == '\r' && w.bytes[in] == '\n') continue;
        out[made++] = b;
    }
    used = in - w.pos;
    return made;
}

// A link's text ends at its first NUL here too: nothing after it is written.
// `error`: why a write failed.
bool put(Run& run, platform::Handle& target, unsigned char* data, uint32_t n, long& error) {
    sum_data(run, data, n);
    uint32_t kept = n;
    bool text_ended = target != platform::kNoHandle && is_symlink(run.header) && text_ends_in(data, kept);
    translate_piece(run.table, run.header.name, data, kept);
    if (run.link_text.keep) keep_link_text(run.link_text, data, kept);
    bool written = target == platform::kNoHandle || platform::write_bytes(target, data, kept, &error) == kept;
    if (text_ended) target = platform::kNoHandle;
    return written;
}

// The window is used up with more owed: the next one, unless the source
// ended inside the data (the same stop as for any file).
Step next_window(Run& run, bool& ended) {
    if (run.window.pos != kWindowSize && !run.window.cut_short) {
        ended = !data_ends_with_source(run);
        if (ended) {
            cut_short(run);
            return Step::go_on;
        }
        say(Line::inconsistence);
        return fatal_stop(run);
    }
    return refill(run);
}

}  // namespace

Step copy_crlf_data(Run& run, platform::Handle target) {
    if (reach_data(run) == Step::end) return Step::end;
    SourceWindow& w = run.window;
    uint32_t owed = run.header.data_size;
    bool held_cr = false, ended = false;
    long error = 0;
    while (owed > 0 && !ended) {
        if (w.pos >= w.valid) {
            if (next_window(run, ended) == Step::end) return Step::end;
            continue;
        }
        // A CR held from the last window is data unless an LF follows it.
        if (held_cr && w.bytes[w.pos] != '\n') {
            unsigned char cr = '\r';
            if (!put(run, target, &cr, 1, error)) return write_failed(run, error);
            --owed;
        }
        held_cr = false;
        uint32_t used = 0;
        uint32_t made = drop_crs(w, owed, held_cr, used);
        if (!put(run, target, w.bytes + w.pos, made, error)) return write_failed(run, error);
        w.pos += used;
        w.offset += used;
        owed -= made;
    }
    return Step::go_on;
}

}  // namespace pondrel
