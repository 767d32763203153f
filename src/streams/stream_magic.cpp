/*
 * Tells compressed formats apart by comparing leading bytes with fixed signatures, without
 * unpacking anything or keeping state. A one-byte test screens positions cheaply, then a switch on
 * that same byte picks the single format whose longer signature is compared. The .lzma kind is
 * judged by whether its header fields are plausible instead. Too few bytes give the same answer as
 * a mismatch, so a caller near the end of its data has to supply more before trusting a none.
 */
#include "streams/stream_magic.h"

#include <cstring>

namespace pondrel {

namespace {

uint32_t le32(const unsigned char* b) {
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// The length is passed in because some magics contain NUL bytes, which would cut a string
// comparison short.
bool starts(const unsigned char* b, uint32_t have, const char* magic, uint32_t n) {
    return have >= n && std::memcmp(b, magic, n) == 0;
}

// The .lzma header has no magic of its own: properties 0x5d, then a
// dictionary of 2^n or 2^n + 2^(n-1) bytes, at least 4 KiB, or all ones
// (which decoders read too), and a size that is unknown (all ones) or below
// 256 GiB.
bool lzma_alone_at(const unsigned char* b, uint32_t have) {
    if (have < kLongestMagic || b[0] != 0x5d) return false;
    uint32_t dict = le32(b + 1);
    if (dict < 4096) return false;
    // The 4096 floor keeps dict nonzero, as __builtin_clz requires. For 0x00c00000, clz is 8 and
    // top is 0x00800000; adding half of top gives 0x00c00000, so it passes.
    uint32_t top = 1u << (31 - __builtin_clz(dict));
    if (dict != top && dict != top + (top >> 1) && dict != 0xffffffffu) return false;
    uint32_t size_low = le32(b + 5), size_high = le32(b + 9);
    bool unknown = size_low == 0xffffffffu && size_high == 0xffffffffu;
    // The high word counts units of 4 GiB, so 64 of them make the 256 GiB limit.
    return unknown || size_high < 64;
}

}  // namespace

// Keep these bytes in step with the cases of packing_at: a kind missing here is lost to callers
// that test this first.
bool may_start_packing(unsigned char c) {
    switch (c) {
        case 0x1f: case 0x28: case 0xfd: case 0x5d: case 0x02: case 0x04: case 'B': case 0x89:
            return true;
        default:
            return false;
    }
}

// Reads b[0] before looking at `have`, so at least one byte must be valid.
Packing packing_at(const unsigned char* b, uint32_t have) {
    switch (b[0]) {
        case 0x1f:  // and flags with no reserved bit set
            return starts(b, have, "\x1f\x8b\x08", 3) && have >= 4 && (b[3] & 0xe0) == 0 ? Packing::gzip
                                                                                        : Packing::none;
        case 0x28:
            return starts(b, have, "\x28\xb5\x2f\xfd", 4) ? Packing::zstd : Packing::none;
        case 0xfd:
            return starts(b, have, "\xfd\x37\x7a\x58\x5a\x00", 6) ? Packing::xz : Packing::none;
        case 0x5d:
            return lzma_alone_at(b, have) ? Packing::lzma : Packing::none;
        case 0x02:
            return starts(b, have, "\x02\x21\x4c\x18", 4) ? Packing::lz4_legacy : Packing::none;
        case 0x04:
            return starts(b, have, "\x04\x22\x4d\x18", 4) ? Packing::lz4 : Packing::none;
        case 'B':
            // The block magic must follow the level digit, so a bzip2 stream without blocks gives
            // none.
            return starts(b, have, "BZh", 3) && have >= 10 && b[3] >= '1' && b[3] <= '9' &&
                           std::memcmp(b + 4, "\x31\x41\x59\x26\x53\x59", 6) == 0
                       ? Packing::bzip2
                       : Packing::none;
        case 0x89:
            return starts(b, have, "\x89\x4c\x5a\x4f\x00\x0d\x0a\x1a\x0a", 9) ? Packing::lzop : Packing::none;
        default:
            return Packing::none;
    }
}

const char* packing_name(Packing p) {
    switch (p) {
        case Packing::gzip: return "gzip";
        case Packing::zstd: return "zstd";
        case Packing::xz: return "xz";
        case Packing::lzma: return "lzma";
        case Packing::lz4:
        case Packing::lz4_legacy: return "lz4";
        case Packing::bzip2: return "bzip2";
        case Packing::lzop: return "lzop";
        case Packing::none: break;
    }
    return "";
}

bool is_newc_signature(const unsigned char* b) {
    return std::memcmp(b, "07070", 5) == 0 && (b[5] == '1' || b[5] == '2');
}

}  // namespace pondrel
