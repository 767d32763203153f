#pragma once
// Whether a deflate block can start at a given bit: the cheap test a search
// for the next block after damage makes at every bit before asking zlib.
#include <cstdint>

namespace pondrel {

enum class BlockStart { none, stored, fixed, dynamic };

struct BlockLook {
    BlockStart kind = BlockStart::none;
    uint32_t stored_length = 0;  // a stored block's LEN
};

// Looks at the block header at bit `bit` of bytes[0, n): a stored block's
// LEN and NLEN agree; a fixed block's first symbols are valid codes; a
// dynamic block's three prefix codes are complete and its end-of-block code
// has a length. Reads a bounded number of bits, whatever the input.
BlockLook look_for_block(const unsigned char* bytes, uint32_t n, uint64_t bit);

}  // namespace pondrel
