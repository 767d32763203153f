#pragma once
// The pieces of a bzip2 stream that let its blocks decode apart: finding
// block and end magics at any bit offset, and making one block a stream of
// its own that libbz2 decodes and checks.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "streams/bzip2_frontier.h"

namespace pondrel {

inline constexpr uint64_t kBzip2BlockMagic = 0x314159265359ull;
inline constexpr uint64_t kBzip2EndMagic = 0x177245385090ull;
// The most bits a block can span: 900000 symbols of up to 20 bits each, its
// tables and selectors; a stretch longer than this holds a block boundary.
inline constexpr uint64_t kBzip2MostBlockBytes = 3u << 20;
// A block's unpacked bytes cannot pass this (runs of 4 to 259 bytes stored
// in 5); a decoder that gives more is fed damage.
inline constexpr uint64_t kBzip2MostBlockOutput = 48u << 20;

// `n` (at most 57) bits from bit `bit` on, the first bit the highest, as
// bzip2 writes them.
// The check bzip2 keeps of a block's unpacked bytes.
uint32_t bzip2_crc(const unsigned char* bytes, size_t n);

uint64_t bits_at(const unsigned char* bytes, uint64_t bit, unsigned n);

// Finds both magics at every bit offset, one byte at a time, carrying what
// it needs across calls so a stream can be scanned piece by piece.
struct MagicScanner {
    uint64_t window = 0;  // the last 8 bytes scanned, the latest lowest
    uint64_t next = 0;    // stream offset of the next byte to scan
    uint64_t from_bit = 0;  // magics starting before this bit are not reported

    // Starts over at byte `at`; a magic there is found.
    void restart(uint64_t at);
    // Scans `n` bytes (those at offset `next` on); stops after the first
    // magic and returns true with its bit offset and kind, or false when
    // all `n` bytes were scanned.
    bool find(const unsigned char* bytes, uint64_t n, uint64_t& bit, bool& end_magic);
};

// One block as a stream of its own: "BZh", `level`, the `bits` bits from bit
// `shift` of `from` moved to a byte boundary, then an end magic with `crc`
// (the block's, which is the whole stream's when it holds one block).
void reframe_block(const unsigned char* from, unsigned shift, uint64_t bits, char level, uint32_t crc,
                   std::vector<unsigned char>& out);

// Bits from `at` up to bit `end`, first bit the highest, as the header
// check reads them from bytes all at hand ((end + 7) / 8 of them).
struct BitsUpTo {
    const unsigned char* at;
    uint64_t end;
    uint64_t bit = 0;
    bool ran_out = false;

    // The `n` (1 to 56) bits from `bit` on, as 0 past the end.
    uint64_t next_bits(unsigned n) const {
        if (bit >= end) return 0;
        uint64_t byte = bit >> 3, bytes = (end + 7) >> 3, word = 0;
        if (byte + 8 <= bytes) {
            std::memcpy(&word, at + byte, 8);
            word = __builtin_bswap64(word);
        } else {
            for (uint64_t i = byte; i < bytes; ++i) word |= uint64_t(at[i]) << (56 - 8 * (i - byte));
        }
        word <<= bit & 7;
        if (end - bit < 64) word &= ~0ull << (64 - (end - bit));
        return word >> (64 - n);
    }
    uint32_t take(uint32_t n) {
        if (bit + n > end) {
            ran_out = true;
            return 0;
        }
        auto value = static_cast<uint32_t>(next_bits(n));
        bit += n;
        return value;
    }
    // The selector walk, a word at a time, shared through `shared` when
    // given (see walk_selectors).
    SelectorsEnd walk_selectors(uint32_t count, uint32_t tables, Bzip2Frontier* shared);
};

// The 1 bits of a 16-bit value, in a few operations where the processor
// the build aims at has no instruction for it (a library call per group).
inline uint32_t bits_set16(uint32_t x) {
    x -= (x >> 1) & 0x5555;
    x = (x & 0x3333) + ((x >> 2) & 0x3333);
    x = (x + (x >> 4)) & 0x0f0f;
    return (x + (x >> 8)) & 0x1f;
}

// The walk over `count` selectors naming one of `tables` a bit at a time, as
// libbz2 reads them; it refuses on a run of 1 bits as long as the tables.
template <class Bits>
SelectorsEnd walk_selectors_plain(Bits& b, uint32_t count, uint32_t tables) {
    auto refused = [&b] { return b.ran_out ? SelectorsEnd::ran_out : SelectorsEnd::refused; };
    // Once the bits ran out the decoder tells: junk whose selectors outnumber
    // its bits is not walked to their count.
    for (uint32_t i = 0; i < count && !b.ran_out; ++i)
        for (uint32_t j = 0; b.take(1) == 1;)
            if (++j >= tables) return refused();
    return b.ran_out ? SelectorsEnd::ran_out : SelectorsEnd::walked;
}

// Whether a block's header, read from `b` placed on the bit after its
// randomised bit, holds as libbz2 checks it up to its code lengths: a start
// pointer inside the block, symbols in use, 2 to 6 tables, selectors naming
// one of them, every code length from 1 to 20. `b` gives take(n) and
// ran_out; bits running out leave the decision to the decoder. Candidates
// met in order over the same bytes share their selector walks through
// `frontier`.
template <class Bits>
bool bzip2_head_holds(Bits& b, uint32_t level, Bzip2Frontier* frontier = nullptr) {
    if (b.take(24) > 10 + 100000 * level) return false;
    uint32_t groups16 = b.take(16), in_use = 0;
    for (int i = 0; i < 16; ++i)
        if (groups16 >> (15 - i) & 1) in_use += bits_set16(b.take(16));
    uint32_t tables = b.take(3), selectors = b.take(15);
    if (b.ran_out) return true;
    if (in_use == 0 || tables < 2 || tables > 6 || selectors < 1) return false;
    SelectorsEnd walked;
    if constexpr (requires { b.walk_selectors(selectors, tables, frontier); })
        walked = b.walk_selectors(selectors, tables, frontier);
    else
        walked = walk_selectors_plain(b, selectors, tables);
    if (walked != SelectorsEnd::walked) return walked == SelectorsEnd::ran_out;
    for (uint32_t t = 0; t < tables; ++t) {
        uint32_t length = b.take(5);
        for (uint32_t sym = 0; sym < in_use + 2; ++sym)
            for (;;) {
                if (b.ran_out) return true;
                if (length < 1 || length > 20) return false;
                if (b.take(1) == 0) break;
                length += b.take(1) == 0 ? 1 : -1;
            }
    }
    return true;
}

// whole_then_damage: the block decoded and its check held, but what follows
// it is no magic, so the stream is damaged right after it. bad_check: all
// of the block decoded, but its bytes fail its check.
enum class BlockEnd { whole, whole_then_damage, bad_check, damaged, wants_more };
struct BlockDecode {
    BlockEnd end;
    uint64_t used;  // bytes of the framed stream libbz2 took
};
// Decodes a framed block into `out` (resized to what it holds: nothing
// unless all of the block decoded); whole only when libbz2 reached the end
// magic.
BlockDecode decode_framed(const std::vector<unsigned char>& framed, std::vector<unsigned char>& out);
// As decode_framed, into `out` as room that is only grown, never cut: the
// bytes the block holds are its first `kept`. Trials that reuse one room
// do not clear it again for each candidate.
BlockDecode decode_framed_into(const std::vector<unsigned char>& framed, std::vector<unsigned char>& out,
                               size_t& kept);
// True, with what decode_framed gives, when the framed block's header is one
// libbz2 refuses: junk full of block magics is made of such candidates, and
// they cost no decoder state, no buffer and no thread. `cut`, when given:
// the header reads on past the framed bytes, so the block is not in them.
bool framed_head_refused(const std::vector<unsigned char>& framed, BlockDecode& got, bool* cut = nullptr);
// The same for the stretch reframe_block would frame from these arguments,
// before it is framed: true only where its own bits already refuse the
// header, so the framed block would be refused alike.
bool stretch_head_refused(const unsigned char* from, unsigned shift, uint64_t bits, char level, BlockDecode& got);

}  // namespace pondrel
