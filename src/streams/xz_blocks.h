#pragma once
// The pieces of an xz stream that let its blocks decode apart: a block
// header read and checked, one block decoded alone by liblzma, and the
// search for where a damaged stream decodes again.
#include <lzma.h>

#include <cstdint>
#include <vector>

#include "streams/search_budget.h"

namespace pondrel {

inline constexpr unsigned char kXzMagic[6] = {0xfd, 0x37, 0x7a, 0x58, 0x5a, 0x00};

// Bits of a block header's flags byte that are reserved: set, it is none.
inline constexpr unsigned char kXzReservedBlockFlags = 0x3C;

// A block header and the filters it names; the filters' options are the
// header's own and go with it.
struct XzBlockHeader {
    lzma_block block{};
    lzma_filter filters[LZMA_FILTERS_MAX + 1];
    XzBlockHeader();
    ~XzBlockHeader();
    XzBlockHeader(const XzBlockHeader&) = delete;
    XzBlockHeader& operator=(const XzBlockHeader&) = delete;
    // Reads the header at `at` (its size byte first) of a stream with
    // `check`; false unless all of it is there and its CRC32 holds.
    bool read(const unsigned char* at, uint64_t available, lzma_check check);
    bool sizes_known() const {
        return block.compressed_size != LZMA_VLI_UNKNOWN && block.uncompressed_size != LZMA_VLI_UNKNOWN;
    }
    // Header, data, padding and check; only when the sizes are known.
    uint64_t total() const { return lzma_block_total_size(&block); }
};

// One block decoded alone from all of its bytes (header first) into the
// `room` bytes at `out`. `used` counts the block's bytes liblzma took, the
// header's included.
struct XzBlockDecode {
    lzma_ret ret;
    uint64_t made;
    uint64_t used;
};
XzBlockDecode decode_xz_block(XzBlockHeader& h, const unsigned char* bytes, uint64_t n, unsigned char* out,
                              uint64_t room);

// Where a damaged stream decodes again at an offset in [0, to) of bytes[0, n):
// the first block header whose CRC32 holds at an offset `align` past a
// multiple of 4 (blocks start at multiples of 4 from their stream's start),
// or the first stream magic anywhere. Only a header whose fields read and
// whose padding is zero costs a CRC32, spent from `budget`; false when there
// is none, or when the budget ran out (then budget.left is 0).
struct XzResume {
    uint64_t at;
    bool stream;  // a stream magic, not a block header
};
bool find_xz_resume(const unsigned char* bytes, uint64_t n, uint64_t to, unsigned align, lzma_check check,
                    SearchBudget& budget, XzResume& found);

}  // namespace pondrel
