#include "streams/lz4_resume.h"

#include <lz4.h>

#include <cstring>

#include "streams/lz4_block_walk.h"

namespace pondrel {

namespace {

uint32_t le32(const unsigned char* b) {
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// Whether a short block at b[at] can be the last: the source ends after it,
// or what follows starts what streams are seen to end with: NULs, a new frame
// of the stream, or an archive. Compressed bytes after a false one hardly do.
bool ends_stream(const unsigned char* b, uint32_t n, uint32_t at, bool ended) {
    if (n - at < 4) return ended && at == n;
    uint32_t word = le32(b + at);
    return word == 0 || word == kLegacyMagic || std::memcmp(b + at, "0707", 4) == 0;
}

}  // namespace

uint32_t legacy_size_limit() { return static_cast<uint32_t>(LZ4_compressBound(kLegacyBlock)); }

bool legacy_block_at(const unsigned char* b, uint32_t n, uint32_t at, bool ended, SearchBudget& budget) {
    if (n < 4 || at > n - 4) return false;
    uint32_t size = le32(b + at);
    if (size == 0 || size > legacy_size_limit() || size > n - at - 4) return false;
    Lz4Walk w = walk_lz4_block(b + at + 4, size, kLegacyBlock);
    if (!budget.spend(w.walked) || !w.valid) return false;
    return w.unpacked == kLegacyBlock || (w.unpacked > 0 && ends_stream(b, n, at + 4 + size, ended));
}

uint32_t find_legacy_block(const unsigned char* b, uint32_t n, uint32_t from, bool ended, SearchBudget& budget) {
    for (uint32_t at = from; n >= 4 && at <= n - 4 && budget.left > 0; ++at) {
        budget.passed(1);
        if (legacy_block_at(b, n, at, ended, budget)) return at;
    }
    return kNoPoint;
}

}  // namespace pondrel
