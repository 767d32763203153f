/*
 * Parses the header of an lzop block, unpacks its data and checks its sums, and scans input for
 * the next offset where all of that succeeds. A header read with the stream's flags gives the
 * layout that unpacking relies on, so both must get the same flags. The scan goes byte by byte,
 * and the cheap size checks come before the budget is charged and a block is unpacked.
 */
#include "streams/lzop_block.h"

#include <lzo/lzo1x.h>

#include <algorithm>
#include <cstring>

namespace pondrel {

uint32_t be32(const unsigned char* b) {
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}

bool lzop_sum_holds(bool crc, const unsigned char* bytes, uint32_t n, uint32_t want) {
    lzo_uint32_t got = crc ? lzo_crc32(0, bytes, n) : lzo_adler32(1, bytes, n);
    return got == want;
}

bool read_lzop_block_head(const unsigned char* b, uint32_t f, LzopBlockHead& h) {
    h.size = be32(b);
    h.packed = be32(b + 4);
    // An end mark (size 0) fails here too, and the 8 MiB cap keeps later sums of head and packed
    // from overflowing.
    if (h.size > kLzopMaxBlock || h.packed > h.size || h.packed == 0) return false;
    uint32_t sums = (f & kLzopAdler32Data ? 4 : 0) + (f & kLzopCrc32Data ? 4 : 0);
    // A stored block (packed equals size) has no packed sums: with flags 0x3, head is 16 for a
    // compressed block and 12 for a stored one.
    if (h.packed < h.size) sums += (f & kLzopAdler32Packed ? 4 : 0) + (f & kLzopCrc32Packed ? 4 : 0);
    h.head = 8 + sums;
    return true;
}

bool unpack_lzop_block(const unsigned char* b, const LzopBlockHead& h, uint32_t f, unsigned char* out,
                       LzopUnpacked* got) {
    const bool is_packed = h.packed < h.size;
    const unsigned char* sum = b + 8;
    const unsigned char* data = b + h.head;
    bool good = true;
    lzo_uint out_len = h.size;
    if (is_packed) {
        // On an error the safe decoder leaves in out_len what it wrote before it.
        good = lzo1x_decompress_safe(data, h.packed, out, &out_len, nullptr) == LZO_E_OK && out_len == h.size;
    } else {
        std::memcpy(out, data, h.size);
    }
    // Set before the sums are checked, so a caller can tell a failed decode from a failed sum.
    if (got) *got = {good, static_cast<uint32_t>(std::min<lzo_uint>(out_len, h.size))};
    // Checksums of the unpacked data, then of the packed data, each adler32 before crc32.
    if (good && (f & kLzopAdler32Data)) good = lzop_sum_holds(false, out, h.size, be32(sum)), sum += 4;
    if (good && (f & kLzopCrc32Data)) good = lzop_sum_holds(true, out, h.size, be32(sum)), sum += 4;
    if (good && is_packed && (f & kLzopAdler32Packed)) good = lzop_sum_holds(false, data, h.packed, be32(sum)), sum += 4;
    if (good && is_packed && (f & kLzopCrc32Packed)) good = lzop_sum_holds(true, data, h.packed, be32(sum));
    return good;
}

bool lzop_block_at(const unsigned char* b, uint32_t n, uint32_t at, const LzopSearch& s, SearchBudget& budget) {
    LzopBlockHead h;
    if (n < 8 || at > n - 8 || !read_lzop_block_head(b + at, s.flags, h) || h.head + h.packed > n - at) return false;
    // Every block but the last has the stream's size; the last is followed by the end mark.
    if (s.block_size != 0 && h.size != s.block_size) {
        uint32_t after = at + h.head + h.packed;
        // Sizes above block_size are refused, which also bounds what is written to scratch.
        if (h.size > s.block_size || n - after < 4 || be32(b + after) != 0) return false;
    }
    return budget.spend(uint64_t(h.packed) + h.size) && unpack_lzop_block(b + at, h, s.flags, s.scratch);
}

uint32_t find_lzop_block(const unsigned char* b, uint32_t n, uint32_t from, const LzopSearch& s,
                         SearchBudget& budget) {
    // A spent budget ends the scan as well, so kLzopNoBlock does not prove that no block follows.
    for (uint32_t at = from; n >= 8 && at <= n - 8 && budget.left > 0; ++at) {
        budget.passed(1);
        if (lzop_block_at(b, n, at, s, budget)) return at;
    }
    return kLzopNoBlock;
}

}  // namespace pondrel
