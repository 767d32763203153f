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

}  // namespace pondrel
