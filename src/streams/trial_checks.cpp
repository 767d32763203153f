#include "streams/trial_checks.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "streams/bzip2_blocks.h"
#include "streams/stream_decoder.h"
#include "streams/xz_blocks.h"
#include "streams/zstd_blocks.h"

namespace pondrel {

namespace {

// gzip keeps a file's base name and at times a comment in its header: a
// field longer than this belongs to no real stream, so junk that merely has
// no NUL costs a bounded look.
inline constexpr uint32_t kGzipFieldLimit = 4096;

inline constexpr uint32_t kZstdBlockLimit = 128u << 10;
// How far a zstd frame's chain of block headers is followed to prove it: a
// few of the largest blocks, and past that a long chain is taken as real.
inline constexpr uint32_t kZstdProofReach = 1u << 20;
// LZ4_compressBound of the legacy frame's 8 MiB blocks.
inline constexpr uint32_t kLz4LegacyBound = (8u << 20) + (8u << 20) / 255 + 16;
// The bytes from the magic on that each kind's checks look at.
inline constexpr uint32_t kZstdLook = 18 + 8, kXzLook = 14, kLzmaLook = 13 + 5 + 4;
inline constexpr uint32_t kLz4LegacyLook = 64, kLz4Look = 6, kLzopLook = 16;

// The offset just past the NUL that ends the field at `at`, or 0. What is
// at hand is searched first, so junk with a NUL soon costs no read.
uint32_t field_end(Run& run, uint32_t at) {
    OuterView v = outer_bytes(run, at + 1);
    for (;;) {
        if (v.failed || v.count <= at) return 0;
        uint32_t look = v.count - at < kGzipFieldLimit ? v.count - at : kGzipFieldLimit;
        const void* nul = std::memchr(v.at + at, 0, look);
        if (nul) return static_cast<uint32_t>(static_cast<const unsigned char*>(nul) - v.at) + 1;
        if (look == kGzipFieldLimit) return 0;
        OuterView more = outer_bytes(run, at + kGzipFieldLimit);
        if (more.count <= v.count) return 0;
        v = more;
    }
}

// Bits from the trial's bytes, first bit the highest, read further only
// when the bytes at hand are used up.
struct TrialBits {
    Run& run;
    OuterView v;
    uint64_t bit = 0;
    bool ran_out = false;

    uint32_t take(uint32_t n) {
        // Bits all at hand are read in one step: headers in junk read many.
        if ((bit + n + 7) >> 3 <= v.count && !v.failed) {
            auto value = static_cast<uint32_t>(bits_at(v.at, bit, n));
            bit += n;
            return value;
        }
        uint32_t value = 0;
        for (uint32_t i = 0; i < n; ++i, ++bit) {
            uint32_t byte = static_cast<uint32_t>(bit >> 3);
            if (byte >= v.count) v = outer_bytes(run, byte + 1);
            if (v.failed || byte >= v.count) {
                ran_out = true;
                return 0;
            }
            value = value << 1 | (v.at[byte] >> (7 - (bit & 7)) & 1);
        }
        return value;
    }
    // The selectors a word at a time over the bytes at hand; only a walk
    // that runs out of them reads on, a bit at a time.
    SelectorsEnd walk_selectors(uint32_t count, uint32_t tables, Bzip2Frontier*) {
        if (!v.failed) {
            Bzip2Frontier own;
            uint64_t at = bit;
            SelectorsEnd walked = pondrel::walk_selectors(own, v.at, uint64_t(v.count) * 8, at, count, tables);
            if (walked != SelectorsEnd::ran_out) {
                bit = at;
                return walked;
            }
        }
        return walk_selectors_plain(*this, count, tables);
    }
};

// Deflate's bits, first bit the lowest of each byte.
struct DeflateBits {
    const unsigned char* at;
    uint32_t count;
    uint32_t bit = 0;
    bool ran_out = false;

    uint32_t take(uint32_t n) {
        uint32_t value = 0;
        for (uint32_t i = 0; i < n; ++i, ++bit) {
            if (bit >> 3 >= count) {
                ran_out = true;
                return 0;
            }
            value |= uint32_t(at[bit >> 3] >> (bit & 7) & 1) << i;
        }
        return value;
    }
    // A Huffman code's bits come first bit first.
    uint32_t code(uint32_t n) {
        uint32_t value = 0;
        for (uint32_t i = 0; i < n; ++i) value = value << 1 | take(1);
        return value;
    }
};

// A block of the fixed codes starts the output with its first two symbols:
// a header's '0' and '7' are the 8-bit codes 0x60 and 0x67 (a match needs
// bytes before it). One that ends at once leaves the next block to tell.
bool fixed_block_may_hold(const unsigned char* block, uint32_t count) {
    DeflateBits b{block, count};
    b.take(3);
    if (b.code(7) == 0) return true;
    b.bit = 3;
    uint32_t first = b.code(8), second = b.code(8);
    return b.ran_out || (first == 0x60 && second == 0x67);
}

// A block of its own codes: no more symbols than there are, and the code
// lengths' own code complete, as inflate requires of it.
bool dynamic_block_may_hold(const unsigned char* block, uint32_t count) {
    static const uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    DeflateBits b{block, count};
    b.take(3);
    uint32_t lengths = b.take(5), distances = b.take(5), codes = b.take(4) + 4;
    if (lengths > 29 || distances > 29) return b.ran_out;
    uint32_t room = 0;  // in 1/128ths, what the code lengths' code takes
    uint32_t length_of[19] = {};
    for (uint32_t i = 0; i < codes; ++i) length_of[kOrder[i]] = b.take(3);
    if (b.ran_out) return true;
    for (uint32_t len : length_of)
        if (len > 0) room += 128u >> len;
    return room == 128;
}

bool gzip_block_may_hold(const OuterView& v, uint32_t at, bool at_boundary);

// Header, then the first deflate block: type 3 does not exist, and a stored
// block's length is followed by its complement.
bool gzip_may_hold(Run& run) {
    OuterView v = outer_bytes(run, 10);
    if (v.failed || v.count < 10) return false;
    unsigned char flags = v.at[3];
    uint32_t at = 10;
    if (flags & 0x04) {
        v = outer_bytes(run, at + 2);
        if (v.failed || v.count < at + 2) return false;
        at += 2 + (uint32_t(v.at[at]) | uint32_t(v.at[at + 1]) << 8);
    }
    if ((flags & 0x08) && (at = field_end(run, at)) == 0) return false;
    if ((flags & 0x10) && (at = field_end(run, at)) == 0) return false;
    if (flags & 0x02) at += 2;
    return gzip_block_may_hold(outer_bytes(run, at + 5), at, run.stream.at_boundary);
}

// The first deflate block, at `at`.
bool gzip_block_may_hold(const OuterView& v, uint32_t at, bool at_boundary) {
    if (v.failed || v.count < at + 1) return false;
    unsigned type = v.at[at] >> 1 & 3;
    if (type == 3) return false;
    if (type == 1) return at_boundary || fixed_block_may_hold(v.at + at, v.count - at);
    if (type == 2) return dynamic_block_may_hold(v.at + at, v.count - at);
    if (v.count < at + 5) return false;
    // The stored block's header ends at the next byte boundary: the 3 bits
    // of its type are all the first byte holds.
    const unsigned char* len = v.at + at + 1;
    return (len[0] ^ len[2]) == 0xff && (len[1] ^ len[3]) == 0xff;
}

// The first bytes a stream unpacks to, as far as `n` (at most 2) of them are
// known, can start a newc header: its first literal bytes come first.
bool starts_like_archive(const unsigned char* b, uint32_t n) {
    return (n < 1 || b[0] == '0') && (n < 2 || b[1] == '7');
}

// Frame header: a reserved bit that must be 0; then the first block: no
// reserved type and no more than its largest size. Where only an archive is
// tried, neither one byte repeated nor raw bytes that are not a signature.
// `run`: where more bytes are read from, if any (null: `v` is all there is).
bool zstd_may_hold(Run* run, OuterView v, bool at_boundary) {
    if (v.failed || v.count < 6) return false;
    unsigned char descriptor = v.at[4];
    if (descriptor & 0x08) return false;
    static const uint32_t kDictId[4] = {0, 1, 2, 4};
    static const uint32_t kContentSize[4] = {0, 2, 4, 8};
    bool single = descriptor & 0x20;
    uint32_t content = kContentSize[descriptor >> 6];
    if (single && content == 0) content = 1;
    uint32_t at = 5 + (single ? 0 : 1) + kDictId[descriptor & 3] + content;
    if (v.count < at + 3) return false;
    uint32_t block = uint32_t(v.at[at]) | uint32_t(v.at[at + 1]) << 8 | uint32_t(v.at[at + 2]) << 16;
    uint32_t type = block >> 1 & 3, size = block >> 3;
    if (type == 3 || size > kZstdBlockLimit) return false;
    if (type == 1) return at_boundary || size < 6;
    if (run) v = outer_bytes(*run, at + 8);
    if (v.failed || v.count < at + 8) return true;  // the decoder tells
    const unsigned char* body = v.at + at + 3;
    if (type == 0) return at_boundary || starts_like_archive(body, std::min<uint32_t>(size, 2));
    // A compressed block's literals: the first block has no table to reuse,
    // and the output starts with the first literals.
    unsigned literals = body[0] & 3, format = body[0] >> 2 & 3;
    if (literals == 3) return false;
    if (literals >= 2 || at_boundary) return true;
    uint32_t header = format == 3 ? 3 : format == 1 ? 2 : 1;
    uint32_t regenerated = format == 3   ? (body[0] >> 4) + (uint32_t(body[1]) << 4) + (uint32_t(body[2]) << 12)
                           : format == 1 ? (body[0] >> 4) + (uint32_t(body[1]) << 4)
                                         : body[0] >> 3;
    if (literals == 1) return regenerated < 2;
    return starts_like_archive(body + header, std::min<uint32_t>(regenerated, 2));
}

// The first block's header as libbz2 checks it, up to its code lengths: a
// start pointer inside the block, symbols in use, 2 to 6 tables, selectors
// naming one of them, and every code length from 1 to 20. Bytes running out
// leave the decision to the decoder.
bool bzip2_may_hold(Run& run) {
    TrialBits b{run, outer_bytes(run, 10)};
    if (b.v.failed || b.v.count < 10) return false;
    b.bit = 10 * 8 + 32 + 1;  // the magics, the block's check, the randomised bit
    return bzip2_head_holds(b, b.v.at[3] - '0');
}

// lz4's legacy frame: a block size no compressed 8 MiB block exceeds; away
// from the start and a trailer, its first literals (after any bytes more of
// their length) start a header.
bool lz4_legacy_may_hold(const OuterView& v, bool at_boundary) {
    if (v.failed || v.count < 9) return v.count > 4;
    uint32_t size = uint32_t(v.at[4]) | uint32_t(v.at[5]) << 8 | uint32_t(v.at[6]) << 16 | uint32_t(v.at[7]) << 24;
    if (size == 0 || size > kLz4LegacyBound) return false;
    if (at_boundary) return true;
    uint32_t literals = v.at[8] >> 4, at = 9;
    if (literals == 15)
        for (unsigned char more = 255; more == 255 && at < v.count; ++at) literals += more = v.at[at];
    if (at + 2 > v.count) return true;  // the decoder tells
    return literals >= 2 && starts_like_archive(v.at + at, 2);
}

// lz4's frame: version 01, no reserved bit set, a block size of 64 KiB to
// 4 MiB.
bool lz4_may_hold(const OuterView& v) {
    if (v.failed || v.count < 6) return v.count > 4;
    unsigned char flags = v.at[4], block = v.at[5];
    return (flags & 0xc2) == 0x40 && (block & 0x8f) == 0 && (block >> 4 & 7) >= 4;
}

// lzop's header after its magic: a version, and one of its three methods.
bool lzop_may_hold(const OuterView& v) {
    if (v.failed || v.count < 16) return v.count > 9;  // the decoder tells
    uint32_t version = uint32_t(v.at[9]) << 8 | v.at[10];
    unsigned char method = v.at[version >= 0x0940 ? 15 : 13];
    return version >= 0x0900 && method >= 1 && method <= 3;
}

// Stream header: flags with no reserved bit and their CRC32; then, unless
// the index follows at once, a block header whose flags have no reserved bit
// either (its decoder would refuse it all the same, at the cost of a state).
bool xz_may_hold(const OuterView& v) {
    if (v.failed || v.count < 12) return false;
    if (v.at[6] != 0 || (v.at[7] & 0xf0) != 0) return false;
    uint32_t crc = uint32_t(v.at[8]) | uint32_t(v.at[9]) << 8 | uint32_t(v.at[10]) << 16 | uint32_t(v.at[11]) << 24;
    if (crc32(0, v.at + 6, 2) != crc) return false;
    return v.count < 14 || v.at[12] == 0 || (v.at[13] & kXzReservedBlockFlags) == 0;
}

// The range coder's first byte is always 0, and the first symbol it gives
// is a literal (a match needs bytes before it); away from the start and a
// trailer, that literal is the '0' a header starts with. Each of these bits
// is read with the coder's first, even odds.
bool lzma_may_hold(const OuterView& v, bool at_boundary) {
    if (v.failed || v.count < kLzmaLook) return v.count < 14 || v.at[13] == 0;  // the decoder tells
    if (v.at[13] != 0) return false;
    uint32_t range = 0xffffffffu;
    uint32_t code = uint32_t(v.at[14]) << 24 | uint32_t(v.at[15]) << 16 | uint32_t(v.at[16]) << 8 | v.at[17];
    uint32_t at = 18;
    auto bit = [&]() -> uint32_t {
        uint32_t bound = (range >> 11) << 10;
        uint32_t b = code >= bound;
        if (b) {
            range -= bound;
            code -= bound;
        } else {
            range = bound;
        }
        if (range < (1u << 24)) {
            range <<= 8;
            code = code << 8 | v.at[at++];
        }
        return b;
    };
    if (bit()) return false;
    if (at_boundary) return true;
    uint32_t symbol = 1;
    while (symbol < 0x100) symbol = symbol << 1 | bit();
    return (symbol & 0xff) == '0';
}

}  // namespace

bool zstd_stream_proved(Run& run) {
    OuterView v = outer_bytes(run, kZstdProofReach);
    if (v.failed) return false;
    ZstdBytes bytes{v.at, v.count, v.count < kZstdProofReach, platform::kNoHandle, 0};
    SearchBudget budget;
    uint64_t stopped = 0;
    if (zstd_frame_proved(bytes, memory_cap(run), budget, stopped)) return true;
    uint64_t& searched = run.stream.searched_to[static_cast<int>(Packing::zstd)];
    searched = std::max(searched, run.stream.start + run.stream.taken + stopped);
    return false;
}

bool magic_proves_stream(Run& run, Packing packing) {
    if (packing == Packing::zstd) return zstd_stream_proved(run);
    if (packing != Packing::bzip2) return false;
    OuterView v = outer_bytes(run, 10);
    return !v.failed && v.count >= 10 && v.at[3] >= '1' && v.at[3] <= '9' &&
           std::memcmp(v.at + 4, "\x31\x41\x59\x26\x53\x59", 6) == 0;
}

bool may_hold_archive(Run& run, Packing packing) {
    switch (packing) {
        case Packing::gzip: return gzip_may_hold(run);
        case Packing::zstd: return zstd_may_hold(&run, outer_bytes(run, 18), run.stream.at_boundary);
        case Packing::xz: return xz_may_hold(outer_bytes(run, kXzLook));
        case Packing::lzma: return lzma_may_hold(outer_bytes(run, kLzmaLook), run.stream.at_boundary);
        case Packing::bzip2: return bzip2_may_hold(run);
        case Packing::lz4_legacy: return lz4_legacy_may_hold(outer_bytes(run, kLz4LegacyLook), run.stream.at_boundary);
        case Packing::lz4: return lz4_may_hold(outer_bytes(run, kLz4Look));
        case Packing::lzop: return lzop_may_hold(outer_bytes(run, kLzopLook));
        default: return true;
    }
}

bool window_may_hold(const unsigned char* b, uint32_t have, Packing packing, bool searched, bool at_boundary,
                     Bzip2Frontier* frontier) {
    // The trial would see these very bytes where they reach as far as it looks.
    const OuterView v{b, have, false};
    switch (packing) {
        case Packing::gzip: {
            // Only a header without fields, whose block is at a known place.
            uint32_t at = 10 + (have > 3 && (b[3] & 0x02) ? 2 : 0);
            return have < at + 5 || (b[3] & 0x1c) != 0 || gzip_block_may_hold(v, at, at_boundary);
        }
        case Packing::xz: return have < kXzLook || xz_may_hold(v);
        case Packing::lzma: return have < kLzmaLook || lzma_may_hold(v, at_boundary);
        case Packing::lz4_legacy: return have < kLz4LegacyLook || lz4_legacy_may_hold(v, at_boundary);
        case Packing::lz4: return have < kLz4Look || lz4_may_hold(v);
        case Packing::lzop: return have < kLzopLook || lzop_may_hold(v);
        case Packing::bzip2: {
            // Its magic proves a stream where no search looked over it yet.
            BitsUpTo bits{b, uint64_t(have) * 8, 10 * 8 + 32 + 1};
            return !searched || have < 10 || bzip2_head_holds(bits, b[3] - '0', frontier);
        }
        case Packing::zstd: return have < kZstdLook || zstd_may_hold(nullptr, v, at_boundary);
        default: return true;
    }
}

}  // namespace pondrel
