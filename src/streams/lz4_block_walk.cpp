/*
 * Steps through each lz4 sequence, token, literals, offset and match length, keeping a read
 * position and writing no output. walk_lz4_block accepts input only if it ends right after a run
 * of literals, while lz4_cut_point remembers the last place a cut block could end. Both read long
 * lengths through add_length.
 */
#include "streams/lz4_block_walk.h"

namespace pondrel {

namespace {

// A length of 15 in a token's nibble goes on in bytes of 255 up to one less.
bool add_length(const unsigned char* b, uint32_t n, uint32_t& at, uint64_t& len) {
    for (;;) {
        if (at >= n) return false;
        unsigned char more = b[at++];
        // Adds to the 15 already in len: bytes 255 and 3 make 15 + 255 + 3 = 273.
        len += more;
        if (more != 255) return true;
    }
}

}  // namespace

Lz4Walk walk_lz4_block(const unsigned char* b, uint32_t n, uint32_t most) {
    Lz4Walk w;
    uint32_t at = 0;
    uint64_t made = 0;
    while (at < n) {
        unsigned char token = b[at++];
        uint64_t literals = token >> 4;
        if (literals == 15 && !add_length(b, n, at, literals)) break;
        if (literals > n - at || made + literals > most) break;
        at += static_cast<uint32_t>(literals);
        made += literals;
        if (at == n) {  // the last sequence has literals alone
            w.valid = true;
            break;
        }
        if (n - at < 2) break;
        uint32_t offset = b[at] | uint32_t(b[at + 1]) << 8;
        at += 2;
        if (offset == 0 || offset > made) break;
        uint64_t match = (token & 15);
        if (match == 15 && !add_length(b, n, at, match)) break;
        // The nibble leaves out the minimum match of 4. If the input ends here, after a match, the
        // loop stops with valid still false.
        made += match + 4;
        if (made > most) break;
    }
    w.walked = at;
    w.unpacked = w.valid ? static_cast<uint32_t>(made) : 0;
    return w;
}

uint32_t lz4_cut_point(const unsigned char* b, uint32_t n) {
    uint32_t at = 0, best = 0;
    for (bool first = true; at < n; first = false) {
        unsigned char token = b[at++];
        uint64_t literals = token >> 4;
        if (literals == 15 && !add_length(b, n, at, literals)) break;
        if (literals > n - at) break;
        at += static_cast<uint32_t>(literals);
        // Only literals move the cut, so a match after the last accepted run is left out.
        if (first || literals >= 5) best = at;
        if (n - at < 2) break;
        at += 2;
        uint64_t match = token & 15;
        if (match == 15 && !add_length(b, n, at, match)) break;
    }
    return best;
}

}  // namespace pondrel
