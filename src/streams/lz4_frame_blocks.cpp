/*
 * Tests whether bytes can be an lz4 frame header or one of a frame's blocks, and scans forward for
 * the first position that passes. The header fills an Lz4FrameShape, whose block maximum and
 * checksum flag then set the bounds of the block test. Both scans charge a SearchBudget for
 * positions passed, and the block test also charges for bytes walked.
 */
#include "streams/lz4_frame_blocks.h"

#include <algorithm>
#include <cstring>

#include "streams/lz4_block_walk.h"

namespace pondrel {

namespace {

uint32_t le32(const unsigned char* b) {
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

uint32_t rotl(uint32_t v, int n) { return v << n | v >> (32 - n); }

}  // namespace

// XXH32 with seed 0, relying on unsigned wraparound; under 16 bytes the four lanes are skipped.
uint32_t lz4_xxh32(const unsigned char* b, uint32_t n) {
    constexpr uint32_t p1 = 2654435761u, p2 = 2246822519u, p3 = 3266489917u, p4 = 668265263u, p5 = 374761393u;
    uint32_t h = p5, i = 0;
    if (n >= 16) {
        uint32_t v[4] = {p1 + p2, p2, 0, 0 - p1};
        for (; i + 16 <= n; i += 16)
            for (int k = 0; k < 4; ++k) v[k] = rotl(v[k] + le32(b + i + 4 * k) * p2, 13) * p1;
        h = rotl(v[0], 1) + rotl(v[1], 7) + rotl(v[2], 12) + rotl(v[3], 18);
    }
    h += n;
    for (; i + 4 <= n; i += 4) h = rotl(h + le32(b + i) * p3, 17) * p4;
    for (; i < n; ++i) h = rotl(h + b[i] * p5, 11) * p1;
    h ^= h >> 15;
    h *= p2;
    h ^= h >> 13;
    h *= p3;
    return h ^ (h >> 16);
}

bool lz4_descriptor_holds(const unsigned char* b, uint32_t header) {
    // The hash leaves out the 4 magic bytes and the checksum byte itself: a 7-byte header hashes
    // b[4] and b[5] and compares the hash's second-lowest byte with b[6].
    return header >= 7 && header < 4 + 16 && ((lz4_xxh32(b + 4, header - 5) >> 8) & 0xff) == b[header - 1];
}

bool read_lz4_frame(const unsigned char* b, uint32_t n, Lz4FrameShape& f, uint32_t& header) {
    if (n < 7 || std::memcmp(b, "\x04\x22\x4d\x18", 4) != 0) return false;
    unsigned char flg = b[4], bd = b[5];
    if ((flg >> 6) != 1 || (flg & 0x02) || (bd & 0x8f) || (bd >> 4) < 4) return false;
    f.independent = flg & 0x20;
    f.block_sums = flg & 0x10;
    f.content_sum = flg & 0x04;
    // Size code 4 gives 1 << 16 and code 7 gives 1 << 22; the check above refuses lower codes.
    f.block_max = 1u << (2 * (bd >> 4) + 8);  // 64 KiB, 256 KiB, 1 MiB, 4 MiB
    header = 7 + (flg & 0x08 ? 8 : 0) + (flg & 0x01 ? 4 : 0);
    return header <= n;
}

bool lz4_frame_block_at(const unsigned char* b, uint32_t n, uint32_t at, const Lz4FrameShape& f,
                        SearchBudget& budget) {
    // Testing n first keeps n - 4 from wrapping.
    if (n < 4 || at > n - 4) return false;
    uint32_t word = le32(b + at), size = word & 0x7fffffff;
    uint32_t whole = 4 + size + (f.block_sums ? 4 : 0);
    if (size == 0 || size > f.block_max || whole > n - at) return false;
    uint32_t after = at + whole;
    // A block shorter than the maximum passes only when the zero word that ends a frame follows
    // it.
    bool end_after = n - after >= 4 && le32(b + after) == 0;
    if (word >> 31) return size == f.block_max || end_after;  // stored as it is
    Lz4Walk w = walk_lz4_block(b + at + 4, size, f.block_max);
    // The walk is charged before its result is looked at, so failed candidates use up budget too.
    return budget.spend(w.walked) && w.valid && (w.unpacked == f.block_max || (w.unpacked > 0 && end_after));
}

uint32_t find_lz4_frame_block(const unsigned char* b, uint32_t n, uint32_t from, uint32_t to, const Lz4FrameShape& f,
                              SearchBudget& budget) {
    for (uint32_t at = from; at < std::min(to, n) && budget.left > 0; ++at) {
        budget.passed(1);
        if (lz4_frame_block_at(b, n, at, f, budget)) return at;
    }
    return UINT32_MAX;
}

uint32_t find_lz4_frame(const unsigned char* b, uint32_t n, uint32_t from, SearchBudget& budget) {
    for (uint32_t at = from; n >= 7 && at <= n - 7; ++at) {
        budget.passed(1);
        Lz4FrameShape f;
        uint32_t header = 0;
        if (b[at] == 0x04 && read_lz4_frame(b + at, n - at, f, header)) return at;
    }
    return UINT32_MAX;
}

}  // namespace pondrel
