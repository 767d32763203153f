#pragma once
// Whether bytes can be an lz4 block that decodes alone, by walking its
// sequences without unpacking them: far cheaper than a trial decode, and what
// a search for the next block over damaged bytes needs for each candidate.
#include <cstdint>

namespace pondrel {

struct Lz4Walk {
    bool valid = false;     // the bytes are exactly one block's sequences
    uint32_t unpacked = 0;  // what they unpack to, when valid
    uint32_t walked = 0;    // bytes looked at before the answer
};

// `b[0, n)` as one block unpacking to at most `most` bytes, every match
// inside what the block itself made.
Lz4Walk walk_lz4_block(const unsigned char* b, uint32_t n, uint32_t most);

// Of a block cut after `b[n - 1]`: the length of the longest start of it that
// decodes as a block of its own, ending at the literals of a sequence whose
// literals are all there and at least 5 (a block's end needs them), or the
// first one's. 0 when not even that is there.
uint32_t lz4_cut_point(const unsigned char* b, uint32_t n);

}  // namespace pondrel
