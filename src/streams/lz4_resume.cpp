#include "streams/lz4_resume.h"

#include <lz4.h>

#include "streams/lz4_block_walk.h"

namespace pondrel {

namespace {

uint32_t le32(const unsigned char* b) {
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// After a block: the source's end, or a word that is no block's size (the
// legacy stream ends, or a new frame of it begins).
enum class After { block, end, unknown };

After legacy_after(const unsigned char* b, uint32_t n, uint32_t at, bool ended) {
    if (n - at < 4) return ended ? After::end : After::unknown;
    uint32_t word = le32(b + at);
    return word == 0 || word > legacy_size_limit() ? After::end : After::block;
}

}  // namespace

uint32_t legacy_size_limit() { return static_cast<uint32_t>(LZ4_compressBound(kLegacyBlock)); }

uint32_t find_legacy_block(const unsigned char* b, uint32_t n, uint32_t from, bool ended, SearchBudget& budget) {
    const uint32_t limit = legacy_size_limit();
    for (uint32_t at = from; n >= 4 && at <= n - 4; ++at) {
        budget.passed(1);
        uint32_t size = le32(b + at);
        if (size == 0 || size > limit || size > n - at - 4) continue;
        Lz4Walk w = walk_lz4_block(b + at + 4, size, kLegacyBlock);
        if (!budget.spend(w.walked)) return kNoPoint;
        if (!w.valid) continue;
        if (w.unpacked == kLegacyBlock) return at;
        // The magic is more than any size: a new frame also ends the block before.
        if (legacy_after(b, n, at + 4 + size, ended) == After::end) return at;
    }
    return kNoPoint;
}

}  // namespace pondrel
