#pragma once
// The block layer of lz4's standard frame, for going on after damage: what a
// frame's descriptor says of its blocks, where the next block of a frame
// whose blocks are independent starts, and where the next frame does.
#include <cstdint>

#include "streams/search_budget.h"

namespace pondrel {

struct Lz4FrameShape {
    bool independent = false;  // blocks decode alone
    bool block_sums = false;   // 4 bytes after each block
    bool content_sum = false;  // 4 bytes after the end mark
    uint32_t block_max = 0;
};

// The frame descriptor at b[0, n), magic first; false when it is none. `header`
// is its length.
bool read_lz4_frame(const unsigned char* b, uint32_t n, Lz4FrameShape& f, uint32_t& header);
// XXH32 with seed 0: the checksum of a descriptor, a block and a frame's content.
uint32_t lz4_xxh32(const unsigned char* b, uint32_t n);
// Whether the descriptor of `header` bytes at b[0] ends in its own checksum:
// the second byte of the XXH32 of the bytes after the magic.
bool lz4_descriptor_holds(const unsigned char* b, uint32_t header);

// Whether a block of `f` starts at b[at]: a size that fits, and bytes that
// unpack to the largest block, or to less with the end mark after them.
bool lz4_frame_block_at(const unsigned char* b, uint32_t n, uint32_t at, const Lz4FrameShape& f,
                        SearchBudget& budget);
// The first offset in [from, to) where one starts, or UINT32_MAX.
uint32_t find_lz4_frame_block(const unsigned char* b, uint32_t n, uint32_t from, uint32_t to, const Lz4FrameShape& f,
                              SearchBudget& budget);
// The first offset from `from` where a frame descriptor reads, or UINT32_MAX.
uint32_t find_lz4_frame(const unsigned char* b, uint32_t n, uint32_t from, SearchBudget& budget);

}  // namespace pondrel
