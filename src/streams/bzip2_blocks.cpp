#include "streams/bzip2_blocks.h"

#include <bzlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace pondrel {

namespace {

inline constexpr uint64_t kMagicMask = (1ull << 48) - 1;

// For each value of the byte `back` before the latest (2 or 3), the shifts
// (bit k set) at which one of the magics could end in the window: every
// shift puts both bytes wholly inside the magic, so two lookups pass over
// nearly every byte.
std::array<uint8_t, 256> shift_table(unsigned back) {
    std::array<uint8_t, 256> t{};
    for (unsigned k = 0; k < 8; ++k)
        for (uint64_t magic : {kBzip2BlockMagic, kBzip2EndMagic}) t[((magic << k) >> (8 * back)) & 0xff] |= 1u << k;
    return t;
}
const std::array<uint8_t, 256> kShifts = shift_table(2), kShiftsBefore = shift_table(3);

std::array<uint32_t, 256> crc_table() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 24;
        for (int k = 0; k < 8; ++k) c = c & 0x80000000u ? (c << 1) ^ 0x04c11db7u : c << 1;
        t[i] = c;
    }
    return t;
}
const std::array<uint32_t, 256> kCrc = crc_table();

// Appends bits the highest first; whole bytes go straight to `out`.
struct BitSink {
    std::vector<unsigned char>& out;
    uint32_t acc = 0;
    unsigned held = 0;
    void put(uint64_t value, unsigned n) {
        while (n > 0) {
            --n;
            acc = (acc << 1) | static_cast<uint32_t>((value >> n) & 1);
            if (++held == 8) {
                out.push_back(static_cast<unsigned char>(acc));
                acc = 0;
                held = 0;
            }
        }
    }
    void flush() {
        if (held > 0) out.push_back(static_cast<unsigned char>(acc << (8 - held)));
        held = 0;
    }
};

}  // namespace

uint32_t bzip2_crc(const unsigned char* bytes, size_t n) {
    uint32_t c = 0xffffffffu;
    for (size_t i = 0; i < n; ++i) c = (c << 8) ^ kCrc[(c >> 24) ^ bytes[i]];
    return ~c;
}

uint64_t bits_at(const unsigned char* bytes, uint64_t bit, unsigned n) {
    const unsigned char* p = bytes + bit / 8;
    unsigned skip = static_cast<unsigned>(bit % 8);
    unsigned need = (skip + n + 7) / 8;
    uint64_t v = 0;
    for (unsigned i = 0; i < need; ++i) v = (v << 8) | p[i];
    v >>= need * 8 - skip - n;
    return n == 64 ? v : v & ((1ull << n) - 1);
}

void MagicScanner::restart(uint64_t at) {
    window = 0;
    next = at;
    from_bit = at * 8;
}

bool MagicScanner::find(const unsigned char* bytes, uint64_t n, uint64_t& bit, bool& end_magic) {
    for (uint64_t i = 0; i < n; ++i) {
        window = (window << 8) | bytes[i];
        uint8_t shifts = kShifts[(window >> 16) & 0xff] & kShiftsBefore[(window >> 24) & 0xff];
        if (shifts == 0) continue;
        uint64_t end = (next + i + 1) * 8;  // the bit after the window's latest
        // The larger the shift, the earlier the magic starts: earliest first.
        for (int k = 7; k >= 0; --k) {
            if (!(shifts >> k & 1)) continue;
            uint64_t v = (window >> k) & kMagicMask;
            if (v != kBzip2BlockMagic && v != kBzip2EndMagic) continue;
            // Bits before from_bit are not the stream's (or were reported).
            if (end < from_bit + 48 + static_cast<uint64_t>(k)) continue;
            bit = end - 48 - k;
            end_magic = v == kBzip2EndMagic;
            next += i + 1;
            from_bit = end;
            return true;
        }
    }
    next += n;
    return false;
}

void reframe_block(const unsigned char* from, unsigned shift, uint64_t bits, char level, uint32_t crc,
                   std::vector<unsigned char>& out) {
    uint64_t whole = bits / 8;
    const size_t at = 4;
    out.reserve(at + whole + 16);
    out.resize(at + whole);
    std::memcpy(out.data(), "BZh", 3);
    out[3] = static_cast<unsigned char>(level);
    if (shift == 0) {
        std::memcpy(out.data() + at, from, whole);
    } else {
        for (uint64_t i = 0; i < whole; ++i)
            out[at + i] = static_cast<unsigned char>((from[i] << shift) | (from[i + 1] >> (8 - shift)));
    }
    BitSink sink{out};
    unsigned rest = static_cast<unsigned>(bits % 8);
    if (rest > 0) sink.put(bits_at(from, whole * 8 + shift, rest), rest);
    sink.put(kBzip2EndMagic, 48);
    sink.put(crc, 32);
    sink.flush();
}

SelectorsEnd BitsUpTo::walk_selectors(uint32_t count, uint32_t tables, Bzip2Frontier* shared) {
    // A walk of its own clears nothing: it counts only the words it reaches.
    Bzip2Frontier own;
    SelectorsEnd walked = pondrel::walk_selectors(shared ? *shared : own, at, end, bit, count, tables);
    if (walked == SelectorsEnd::ran_out) ran_out = true;
    return walked;
}

bool framed_head_refused(const std::vector<unsigned char>& framed, BlockDecode& got, bool* cut) {
    BitsUpTo head{framed.data(), framed.size() * 8, 14 * 8 + 1};
    bool holds = framed.size() < 14 || bzip2_head_holds(head, framed[3] - '0');
    if (cut) *cut = head.ran_out;
    if (holds) return false;
    got = {BlockEnd::damaged, std::min<uint64_t>(framed.size(), head.bit / 8 + 1)};
    return true;
}

bool stretch_head_refused(const unsigned char* from, unsigned shift, uint64_t bits, char level, BlockDecode& got) {
    // The magic, the block's check and its randomised bit come first.
    BitsUpTo head{from, shift + bits, shift + 48 + 32 + 1};
    if (bzip2_head_holds(head, level - '0')) return false;
    // As the framed block counts them: its 4 bytes of stream header first,
    // and the end magic with the check after the stretch.
    uint64_t framed_size = 4 + (bits + 80 + 7) / 8;
    got = {BlockEnd::damaged, std::min<uint64_t>(framed_size, (head.bit - shift + 32) / 8 + 1)};
    return true;
}

BlockDecode decode_framed(const std::vector<unsigned char>& framed, std::vector<unsigned char>& out) {
    size_t made = 0;
    BlockDecode got = decode_framed_into(framed, out, made);
    out.resize(made);
    return got;
}

BlockDecode decode_framed_into(const std::vector<unsigned char>& framed, std::vector<unsigned char>& out,
                               size_t& kept) {
    bz_stream z{};
    if (BZ2_bzDecompressInit(&z, 0, 0) != BZ_OK) return {BlockEnd::damaged, 0};
    z.next_in = reinterpret_cast<char*>(const_cast<unsigned char*>(framed.data()));
    z.avail_in = static_cast<unsigned>(framed.size());
    size_t made = 0;
    // Room for what most blocks unpack to, grown for the rest; a short
    // stretch starts small, as zeroing the room costs more than decoding it.
    size_t room = framed.size() < 4096 ? 64u << 10 : 1u << 20;
    if (out.size() < room) out.resize(room);
    BlockEnd end = BlockEnd::damaged;
    for (;;) {
        if (made == out.size()) {
            if (out.size() >= kBzip2MostBlockOutput) break;
            out.resize(out.size() * 2);
        }
        z.next_out = reinterpret_cast<char*>(out.data() + made);
        z.avail_out = static_cast<unsigned>(out.size() - made);
        int ret = BZ2_bzDecompress(&z);
        made = out.size() - z.avail_out;
        if (ret == BZ_STREAM_END) {
            end = BlockEnd::whole;
            break;
        }
        if (ret != BZ_OK) break;
        if (z.avail_in == 0 && z.avail_out > 0) {
            end = BlockEnd::wants_more;
            break;
        }
    }
    uint64_t used = framed.size() - z.avail_in;
    BZ2_bzDecompressEnd(&z);
    // libbz2 gives a block's bytes only once it read all of it; a failure
    // after them is its check, or a next magic that is none. Only our own
    // check of the bytes tells the two apart.
    if (end == BlockEnd::damaged && made > 0 && framed.size() >= 14)
        end = bzip2_crc(out.data(), made) == bits_at(framed.data() + 10, 0, 32) ? BlockEnd::whole_then_damage
                                                                              : BlockEnd::bad_check;
    kept = end == BlockEnd::damaged || end == BlockEnd::wants_more ? 0 : made;
    return {end, used};
}

}  // namespace pondrel
