#include "extract/recovery.h"

#include <algorithm>

#include "archive/look_ahead.h"
#include "archive/source_window.h"
#include "archive/well_formed.h"
#include "core/say.h"
#include "streams/compressed_stream.h"

namespace pondrel {

namespace {

// The first header inside the claimed data that starts a chain reaching
// past the claimed end; `cut` gets its window index.
bool find_cut(Run& run, uint64_t data, uint64_t claimed_end, uint64_t& cut) {
    uint64_t data_end = data + run.header.c_filesize;
    // Members of a chain that failed fail again; skip them without a walk.
    uint64_t failed_last = 0, failed_next = 0;
    for (uint64_t from = data;;) {
        SignatureFind at = find_signature(run, from, data_end);
        if (!at.found) return false;
        from = at.at + 1;
        // A signature standing where the failed chain's next member begins belongs to that chain,
        // so only the expected position moves on. Past failed_last, walks start again.
        if (at.at == failed_next && at.at <= failed_last) {
            failed_next = look_at_header(run, at.at, false).next;
            continue;
        }
        ChainEnd chain = walk_chain(run, at.at, claimed_end, data_end);
        if (chain.reached) {
            cut = at.at;
            return true;
        }
        HeaderLook first = look_at_header(run, at.at, false);
        // A signature without a sound header has no usable next position, so the record of the
        // last failed chain stays.
        if (!first.well_formed) continue;
        failed_last = chain.last;
        failed_next = first.next;
    }
}

// Whether the bytes up to the next signature, every CR LF made LF, are the
// claimed size and at most 3 NUL bytes; `raw` gets the bytes of the data.
bool fits_as_crlf_text(Run& run, uint64_t data, uint64_t& raw) {
    SignatureFind next = find_signature(run, data, data + kLookAheadReach);
    if (!next.found) return false;
    uint64_t pairs = 0;
    // Kept across peeks, so a CR ending one piece and an LF starting the next still count as a
    // pair.
    bool after_cr = false;
    for (uint64_t at = data; at < next.at;) {
        uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(kPeekMost, next.at - at));
        Peek p = peek(run, at, want);
        if (p.count < want) return false;
        for (uint32_t i = 0; i < p.count; ++i) {
            if (after_cr && p.bytes[i] == '\n') ++pairs;
            after_cr = p.bytes[i] == '\r';
        }
        at += p.count;
    }
    uint64_t size = run.header.c_filesize;
    // With a claimed size of 10, a signature 14 bytes on and 2 pairs, 12 bytes remain after
    // conversion: 2 are padding, which must be NULs, and raw becomes 12.
    uint64_t converted = next.at - data - pairs;
    if (pairs == 0 || converted < size || converted - size > 3) return false;
    uint32_t padding = static_cast<uint32_t>(converted - size);
    if (nuls_before(run, next.at, data) < padding) return false;
    raw = next.at - data - padding;
    run.header.padding_found = padding;
    return true;
}

// Inside a stream nothing past the window is seen, so the sizes of a header
// that is not well-formed, or that lies in bytes a resume gave and no check
// has vouched for since, are not taken on trust.
bool header_in_doubt(Run& run) {
    if (!unpacking(run)) return false;
    const EntryHeader& h = run.header;
    if (!look_at_header(run, h.header_at, true).well_formed) return true;
    uint64_t at = fed_offset(run, h.header_at);
    const DamageRecord& d = run.stream.damage;
    return !d.resumes.empty() && d.resumes.front().unpacked_at <= at && at >= d.checked_to;
}

}  // namespace

void say_data_cut(const EntryHeader& h, uint64_t abs) {
    say(Line::data_cut_at_header, h.name,
               static_cast<unsigned long long>(abs), static_cast<unsigned long long>(abs),
               static_cast<unsigned long long>(h.data_size), static_cast<unsigned long>(h.c_filesize));
}

Step pass_found_padding(Run& run) {
    SourceWindow& w = run.window;
    // The padding may straddle a refill, so it is passed in steps, with pos and offset moving
    // together.
    for (uint32_t owed = run.header.padding_found; owed > 0;) {
        if (w.pos >= w.valid) {
            if (!w.full() && !w.cut_short) return Step::go_on;
            if (refill(run) == Step::end) return Step::end;
            continue;
        }
        uint32_t step = std::min(owed, w.valid - w.pos);
        w.pos += step;
        w.offset += step;
        owed -= step;
    }
    return Step::go_on;
}

DataEnd find_data_end(Run& run) {
    const SourceWindow& w = run.window;
    EntryHeader& h = run.header;
    h.data_size = h.c_filesize;
    h.padding_found = 0;
    uint64_t data = w.pos;
    uint64_t claimed_end = data + (uint64_t(h.c_filesize) + 3) / 4 * 4;
    run.stream.data_from = fed_offset(run, data);
    begin_look_ahead(run, data);
    Seen at_end = h.c_filesize == 0 ? Seen::yes : signature_seen(run, claimed_end);
    if (at_end == Seen::unseen && header_in_doubt(run)) return DataEnd::watched;
    if (at_end != Seen::no) return DataEnd::as_claimed;
    uint64_t cut = 0;
    if (find_cut(run, data, claimed_end, cut)) {
        h.padding_found = nuls_before(run, cut, data);
        h.data_size = static_cast<uint32_t>(cut - data - h.padding_found);
        say_data_cut(h, w.offset + (cut - data));
        return DataEnd::cut_at_header;
    }
    uint64_t raw = 0;
    if (fits_as_crlf_text(run, data, raw)) {
        say(Line::crlf_taken_back, h.name,
                   static_cast<unsigned long long>(raw));
        return DataEnd::crlf;
    }
    return DataEnd::as_claimed;
}

}  // namespace pondrel
