#pragma once
// One lzop block: its sizes, its checksums and its unpacking, and where the
// next whole block starts after damage.
#include <cstdint>

#include "streams/search_budget.h"

namespace pondrel {

// lzop writes blocks of 256 KiB; anything above this is taken for damage.
inline constexpr uint32_t kLzopMaxBlock = 8u << 20;
inline constexpr uint32_t kLzopNoBlock = UINT32_MAX;

enum : uint32_t {
    kLzopAdler32Data = 0x1,
    kLzopAdler32Packed = 0x2,
    kLzopExtraField = 0x40,
    kLzopCrc32Data = 0x100,
    kLzopCrc32Packed = 0x200,
    kLzopFilter = 0x800,
    kLzopHeaderCrc32 = 0x1000,
};

uint32_t be32(const unsigned char* b);
bool lzop_sum_holds(bool crc, const unsigned char* bytes, uint32_t n, uint32_t want);

// A block header's sizes: unpacked, packed, and the header's own length with
// the sums the file's flags give it. False when the sizes cannot be a block's.
struct LzopBlockHead {
    uint32_t size = 0;
    uint32_t packed = 0;
    uint32_t head = 0;
};
bool read_lzop_block_head(const unsigned char* b, uint32_t flags, LzopBlockHead& h);

// What a block's data unpacked to, whatever its checksums say: whether it
// decoded whole to its size, and how many bytes came out before any error.
struct LzopUnpacked {
    bool whole = false;
    uint32_t made = 0;
};

// Unpacks the block at `b` (its header first) into `out`, room for
// h.size bytes; true when it unpacks to h.size bytes and every sum holds.
bool unpack_lzop_block(const unsigned char* b, const LzopBlockHead& h, uint32_t flags, unsigned char* out,
                       LzopUnpacked* got = nullptr);

// What a search needs of the stream: its flags, the size of its blocks once
// one was read (0 before), and room for one block unpacked.
struct LzopSearch {
    uint32_t flags;
    uint32_t block_size;
    unsigned char* scratch;
};

// Whether a block starts at b[at] whose sizes fit the stream and whose sums
// hold (a short one only when the end mark follows it).
bool lzop_block_at(const unsigned char* b, uint32_t n, uint32_t at, const LzopSearch& s, SearchBudget& budget);
// The first offset from `from` in b[0, n) where one starts; kLzopNoBlock
// when none does.
uint32_t find_lzop_block(const unsigned char* b, uint32_t n, uint32_t from, const LzopSearch& s,
                         SearchBudget& budget);

}  // namespace pondrel
