/*
 * Judges from the bytes alone whether newc headers stand where sizes put them. All reading goes
 * through peek by window index, and a peek may come back short, so counts are checked before bytes
 * are trusted. look_at_header tests one header and works out where the next belongs; walk_chain
 * and damaged_chain_ends_at_signature follow those positions from header to header. signature_seen
 * and find_signature look for the six signature bytes alone.
 */
#include "archive/well_formed.h"

#include <algorithm>
#include <cstring>

#include "archive/header_layout.h"
#include "archive/look_ahead.h"
#include "archive/source_window.h"

namespace pondrel {

namespace {

inline constexpr uint32_t kMostDamagedInARow = 16;
inline constexpr uint64_t kBlock = 512;

bool is_hex(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Expects eight characters that is_hex has passed. Setting bit 0x20 folds letters to lower case,
// so "0000001A" and "0000001a" both give 26.
uint32_t hex8(const unsigned char* p) {
    uint32_t v = 0;
    for (int i = 0; i < 8; ++i) v = v * 16 + static_cast<uint32_t>(p[i] <= '9' ? p[i] - '0' : (p[i] | 0x20) - 'a' + 10);
    return v;
}

uint64_t pad4(uint64_t n) { return (n + 3) / 4 * 4; }

bool all_nul(const unsigned char* p, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

// True when every byte from `from` on is NUL and the source ends, at `end`.
bool nul_to_end(Run& run, uint64_t from, uint64_t& end) {
    for (uint64_t at = from;;) {
        Peek p = peek(run, at, kPeekMost);
        if (!all_nul(p.bytes, p.count)) return false;
        at += p.count;
        // Only a short piece can be the last. A source ending exactly where a full piece does
        // takes one more, empty peek, which all_nul passes.
        if (p.count == kPeekMost) continue;
        end = at;
        return p.source_ends;
    }
}

bool trailer_ends_source(Run& run, uint64_t at, const HeaderLook& h, uint64_t data_end) {
    uint64_t end = 0;
    // Looking starts right after the name, so the name's own padding has to be NUL too.
    if (!nul_to_end(run, at + 110 + h.namesize, end)) return false;
    return end >= data_end || (window_source_at(run) + end) % kBlock == 0;
}

}  // namespace

bool is_signature(const unsigned char* b) { return std::memcmp(b, "07070", 5) == 0 && (b[5] == '1' || b[5] == '2'); }

Seen signature_seen(Run& run, uint64_t at) {
    Peek p = peek(run, at, 6);
    // The scan stops at 070707, so that counts as a signature standing too.
    bool old_ascii = p.count == 6 && std::memcmp(p.bytes, "070707", 6) == 0;
    if (p.count == 6) return is_signature(p.bytes) || old_ascii ? Seen::yes : Seen::no;
    if (p.source_ends) return Seen::no;
    // Past the reach, it is still known that nothing stands past the end.
    uint64_t last = run.ahead.limit - 1;
    if (at <= last) return Seen::unseen;
    // Here `at` lies past the reach: if the source has already ended at the last index in reach,
    // it has ended before `at` as well.
    Peek end = peek(run, last, 1);
    return end.count == 0 && end.source_ends ? Seen::no : Seen::unseen;
}

uint64_t next_header_at(uint64_t at, uint32_t namesize, uint32_t filesize) {
    // Padding counts from the header, not from offset 0. The sums are 64-bit, so a filesize near 4
    // GiB does not wrap. With `at` 1000, namesize 6 and filesize 5 the next header is at 1000 +
    // 116 + 8 = 1124.
    return at + pad4(uint64_t(110) + namesize) + pad4(filesize);
}

HeaderLook look_at_header(Run& run, uint64_t at, bool any_magic) {
    HeaderLook h;
    Peek p = peek(run, at, 110);
    if (p.count < 110 || (!any_magic && !is_signature(p.bytes))) return h;
    for (uint32_t i = 6; i < 110; ++i)
        if (!is_hex(p.bytes[i])) return h;
    h.filesize = hex8(p.bytes + kFilesizeAt);
    h.namesize = hex8(p.bytes + kNamesizeAt);
    // The upper limit also keeps the name within what one peek can return. A look that fails here
    // has its sizes filled in already, so callers must go by `well_formed`.
    if (h.namesize < 2 || h.namesize > kMostNameSize) return h;
    Peek name = peek(run, at + 110, h.namesize);
    if (name.count < h.namesize || std::memchr(name.bytes, 0, h.namesize) != name.bytes + h.namesize - 1) return h;
    h.well_formed = true;
    h.trailer = h.namesize == 11 && std::memcmp(name.bytes, "TRAILER!!!", 10) == 0;
    h.next = next_header_at(at, h.namesize, h.filesize);
    return h;
}

SignatureFind find_signature(Run& run, uint64_t from, uint64_t to) {
    for (uint64_t at = from; at < to;) {
        // Five bytes more than the range, so a signature starting at `to` - 1 can be seen whole.
        uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(kPeekMost, to - at + 5));
        Peek p = peek(run, at, want);
        for (uint32_t i = 0; i + 6 <= p.count && at + i < to;) {
            const void* zero = std::memchr(p.bytes + i, '0', p.count - 5 - i);
            if (!zero) break;
            i = static_cast<uint32_t>(static_cast<const unsigned char*>(zero) - p.bytes);
            if (at + i < to && is_signature(p.bytes + i)) return {at + i, true};
            ++i;
        }
        if (p.count < want) break;
        // Steps back five bytes so a signature lying across two pieces is whole in the next one.
        at += p.count - 5;
    }
    return {};
}

uint32_t nuls_before(Run& run, uint64_t at, uint64_t floor) {
    uint32_t most = static_cast<uint32_t>(std::min<uint64_t>(3, at - floor));
    Peek p = peek(run, at - most, most);
    uint32_t n = 0;
    while (n < p.count && p.bytes[p.count - 1 - n] == 0) ++n;
    return n;
}

ChainEnd walk_chain(Run& run, uint64_t start, uint64_t claimed_end, uint64_t data_end) {
    ChainEnd chain{false, start};
    HeaderLook h = look_at_header(run, start, false);
    while (h.well_formed) {
        if (h.trailer && trailer_ends_source(run, chain.last, h, data_end)) {
            chain.reached = true;
            return chain;
        }
        uint64_t next = h.next;
        h = look_at_header(run, next, false);
        if (!h.well_formed) break;
        // A sound header past the claimed end settles it, and `last` stays at the one before. Each
        // step moves at least 112 bytes on, so the walk cannot circle.
        if (next > claimed_end) {
            chain.reached = true;
            return chain;
        }
        chain.last = next;
    }
    return chain;
}

bool damaged_chain_ends_at_signature(Run& run, uint64_t at) {
    HeaderLook h = look_at_header(run, at, true);
    for (uint32_t more = 0; h.well_formed; ++more) {
        Seen next = signature_seen(run, h.next);
        if (next == Seen::yes) return true;
        // An unseen place proves nothing, so it counts as failure.
        if (next == Seen::unseen || more == kMostDamagedInARow) return false;
        h = look_at_header(run, h.next, true);
    }
    return false;
}

}  // namespace pondrel
