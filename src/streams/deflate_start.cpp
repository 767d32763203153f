#include "streams/deflate_start.h"

#include <cstring>

namespace pondrel {

namespace {

// A fixed block is walked this many symbols, across the blocks that follow
// it: junk meets an invalid code within a few dozen, and zlib checks the
// rare candidates that get through.
inline constexpr uint32_t kWalkSymbols = 1024;
inline constexpr int kChainedBlocks = 4;
inline constexpr int kMaxBits = 15;

// Bits from the least significant of each byte on, as deflate packs them.
struct Bits {
    const unsigned char* bytes;
    uint32_t n;
    uint64_t at;
    bool out = false;

    // The next bits, at least 57 of them where the bytes reach that far.
    uint64_t peek() const {
        uint64_t byte = at >> 3;
        uint64_t w = 0;
        if (byte + 8 <= n) {
            std::memcpy(&w, bytes + byte, 8);
        } else {
            for (uint64_t i = byte; i < n; ++i) w |= uint64_t(bytes[i]) << (8 * (i - byte));
        }
        return w >> (at & 7);
    }
    uint32_t take(unsigned k) {
        if (at + k > uint64_t(n) * 8) {
            out = true;
            return 0;
        }
        uint32_t v = static_cast<uint32_t>(peek() & ((1u << k) - 1));
        at += k;
        return v;
    }
};

// A canonical prefix code by its lengths, decoded a bit at a time.
struct Code {
    uint16_t count[kMaxBits + 1] = {};
    uint16_t symbol[288] = {};
};

enum class Fill { complete, single, incomplete, over };

Fill build(Code& c, const uint8_t* lengths, int n) {
    for (int i = 0; i < n; ++i) ++c.count[lengths[i]];
    int left = 1, max = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
        left = (left << 1) - c.count[len];
        if (left < 0) return Fill::over;
        if (c.count[len]) max = len;
    }
    uint16_t offs[kMaxBits + 2] = {};
    for (int len = 1; len <= kMaxBits; ++len) offs[len + 1] = offs[len] + c.count[len];
    for (int i = 0; i < n; ++i)
        if (lengths[i]) c.symbol[offs[lengths[i]]++] = static_cast<uint16_t>(i);
    if (left == 0) return Fill::complete;
    return max == 1 || max == 0 ? Fill::single : Fill::incomplete;
}

int decode(Bits& s, const Code& c) {
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
        code |= static_cast<int>(s.take(1));
        int count = c.count[len];
        if (code - count < first) return c.symbol[index + (code - first)];
        index += count;
        first += count;
        first <<= 1;
        code <<= 1;
    }
    return -1;
}

inline constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                             2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
inline constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                           6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The fixed code's literal/length symbols by the next 9 bits as read, and
// how many of them each takes.
struct FixedTable {
    uint16_t symbol[512];
    uint8_t length[512];
    FixedTable() {
        for (int sym = 0; sym < 288; ++sym) {
            int code = sym < 144 ? 0x30 + sym : sym < 256 ? 0x190 + sym - 144 : sym < 280 ? sym - 256 : 0xc0 + sym - 280;
            int len = sym < 144 ? 8 : sym < 256 ? 9 : sym < 280 ? 7 : 8;
            int reversed = 0;
            for (int b = 0; b < len; ++b) reversed |= ((code >> (len - 1 - b)) & 1) << b;
            for (int fill = reversed; fill < 512; fill += 1 << len) {
                symbol[fill] = static_cast<uint16_t>(sym);
                length[fill] = static_cast<uint8_t>(len);
            }
        }
    }
};

const FixedTable kFixed;

// Symbols of a fixed block until its end; false at an invalid code. A
// symbol with its extra bits and distance takes at most 32 bits, all read
// at once: this walk is most of what a search costs.
bool fixed_block_walks(Bits& s, uint32_t& symbols) {
    uint64_t end = uint64_t(s.n) * 8;
    for (; symbols < kWalkSymbols; ++symbols) {
        if (s.at + 32 > end) {
            s.out = true;
            return false;
        }
        uint64_t w = s.peek();
        uint32_t next = static_cast<uint32_t>(w & 511);
        int sym = kFixed.symbol[next];
        unsigned used = kFixed.length[next];
        if (sym < 256) {
            s.at += used;
            continue;
        }
        if (sym == 256) {
            s.at += used;
            return true;
        }
        if (sym > 285) return false;
        used += kLengthExtra[sym - 257];
        uint32_t v = static_cast<uint32_t>(w >> used) & 31;
        int dist = static_cast<int>(((v & 1) << 4) | ((v & 2) << 2) | (v & 4) | ((v & 8) >> 2) | ((v & 16) >> 4));
        if (dist > 29) return false;
        s.at += used + 5 + kDistExtra[dist];
    }
    return true;
}

inline constexpr uint8_t kLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Reads the code lengths of the literal/length and distance codes.
bool read_lengths(Bits& s, const Code& lengths_code, uint8_t* lengths, int total) {
    for (int i = 0; i < total && !s.out;) {
        int sym = decode(s, lengths_code);
        if (sym < 0) return false;
        if (sym < 16) {
            lengths[i++] = static_cast<uint8_t>(sym);
            continue;
        }
        uint8_t value = 0;
        uint32_t repeat;
        if (sym == 16) {
            if (i == 0) return false;
            value = lengths[i - 1];
            repeat = 3 + s.take(2);
        } else {
            repeat = sym == 17 ? 3 + s.take(3) : 11 + s.take(7);
        }
        if (i + static_cast<int>(repeat) > total) return false;
        while (repeat--) lengths[i++] = value;
    }
    return !s.out;
}

bool dynamic_header_holds(Bits& s) {
    int nlen = static_cast<int>(s.take(5)) + 257;
    int ndist = static_cast<int>(s.take(5)) + 1;
    int ncode = static_cast<int>(s.take(4)) + 4;
    if (nlen > 286 || ndist > 30) return false;
    uint8_t lengths[320] = {};
    for (int i = 0; i < ncode; ++i) lengths[kLengthOrder[i]] = static_cast<uint8_t>(s.take(3));
    if (s.out) return false;
    Code lengths_code;
    if (build(lengths_code, lengths, 19) != Fill::complete) return false;
    uint8_t code_lengths[320] = {};
    if (!read_lengths(s, lengths_code, code_lengths, nlen + ndist)) return false;
    if (code_lengths[256] == 0) return false;
    Code lit, dist;
    Fill lit_fill = build(lit, code_lengths, nlen);
    Fill dist_fill = build(dist, code_lengths + nlen, ndist);
    return (lit_fill == Fill::complete || lit_fill == Fill::single) &&
           (dist_fill == Fill::complete || dist_fill == Fill::single);
}


// After a last block, the member's trailer on the next byte, then the end
// of the bytes or another member: junk ends a short last block easily.
bool member_ends(const Bits& s) {
    uint64_t trailer_end = (s.at + 7) / 8 + 8;
    if (trailer_end == s.n) return true;
    return trailer_end + 3 <= s.n && s.bytes[trailer_end] == 0x1f && s.bytes[trailer_end + 1] == 0x8b &&
           s.bytes[trailer_end + 2] == 8;
}

// The block at the reader's bit, and after a stored or fixed one the blocks
// that follow it, up to a few: a stored or fixed header alone is too easy
// for junk to match.
BlockLook look_at(Bits& s, uint32_t& symbols, int depth) {
    bool last = s.take(1) == 1;
    uint32_t type = s.take(2);
    BlockLook look;
    if (s.out || type == 3) return look;
    if (type == 2) return dynamic_header_holds(s) ? BlockLook{BlockStart::dynamic, 0} : look;
    if (type == 0) {
        s.at = (s.at + 7) / 8 * 8;
        uint32_t len = s.take(16), nlen = s.take(16);
        if (s.out || (len ^ 0xffff) != nlen) return look;
        look = {BlockStart::stored, len};
        s.at += uint64_t(len) * 8;
    } else {
        if (!fixed_block_walks(s, symbols)) return look;
        look = {BlockStart::fixed, 0};
    }
    if (last) return member_ends(s) ? look : BlockLook{};
    bool more = symbols < kWalkSymbols && depth < kChainedBlocks && s.at < uint64_t(s.n) * 8;
    if (more && look_at(s, symbols, depth + 1).kind == BlockStart::none) return BlockLook{};
    return look;
}

}  // namespace

BlockLook look_for_block(const unsigned char* bytes, uint32_t n, uint64_t bit) {
    Bits s{bytes, n, bit};
    uint32_t symbols = 0;
    return look_at(s, symbols, 0);
}

}  // namespace pondrel
