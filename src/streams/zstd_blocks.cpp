#include "streams/zstd_blocks.h"

#define ZSTD_STATIC_LINKING_ONLY  // frame headers read without a decoder
#include <zstd.h>

#include <algorithm>
#include <cstring>

namespace pondrel {

namespace {

// A chain this long with no byte past the view to end it is taken as real:
// bytes that are no blocks pass a header's checks about one time in twenty.
inline constexpr uint32_t kLongChain = 8;

// `end` means the source is known to stop before the bytes asked for; `unknown` means they could
// not be read, which proves nothing either way.
enum class Got { bytes, end, unknown };

// n bytes at offset `at` of the search's bytes, read past the view if need be.
Got bytes_at(const ZstdBytes& v, uint64_t at, unsigned char* dst, uint32_t n) {
    if (at + n <= v.count) {
        std::memcpy(dst, v.at + at, n);
        return Got::bytes;
    }
    if (v.ended) return Got::end;
    if (v.source == platform::kNoHandle || !v.past) return Got::unknown;
    ZstdPastView& p = *v.past;
    uint64_t file = v.file_at + at;
    bool held = file >= p.from && file + n <= p.from + p.count;
    if (!held && p.ends && file >= p.from && file <= p.from + p.count) return Got::end;
    if (!held) {
        platform::ReadResult r = platform::read_bytes_at(v.source, p.bytes, ZstdPastView::kSize, file);
        if (!r.ok) return Got::unknown;
        p.from = file;
        p.count = r.count;
        p.ends = r.count < ZstdPastView::kSize;
        if (r.count < n) return Got::end;
    }
    std::memcpy(dst, p.bytes + (file - p.from), n);
    return Got::bytes;
}

// The second form is a skippable frame, whose first byte may be 0x50 to 0x5f.
bool is_frame_magic(const unsigned char* b) {
    return (b[0] == 0x28 && b[1] == 0xb5 && b[2] == 0x2f && b[3] == 0xfd) ||
           ((b[0] & 0xf0) == 0x50 && b[1] == 0x2a && b[2] == 0x4d && b[3] == 0x18);
}

// After the frame's last block: its checksum, then the source's end or
// another frame. `by_hops`: what follows cannot be read, so the chain's
// length decides.
bool frame_ends_at(const ZstdBytes& v, uint64_t at, const ZstdFrame& f, uint32_t hops, bool& by_hops) {
    uint64_t after = at + (f.checksum ? 4 : 0);
    unsigned char next[4];
    Got got = bytes_at(v, after, next, 4);
    by_hops = got == Got::unknown;
    if (got == Got::bytes) return is_frame_magic(next);
    if (got == Got::unknown) return hops >= kLongChain;
    unsigned char one;
    return bytes_at(v, after - 1, &one, 1) == Got::bytes && bytes_at(v, after, &one, 1) == Got::end;
}

}  // namespace

bool read_zstd_frame(const unsigned char* b, uint32_t n, uint64_t window_cap, ZstdFrame& f, uint32_t& header) {
    if (n < 5 || !(b[0] == 0x28 && b[1] == 0xb5 && b[2] == 0x2f && b[3] == 0xfd)) return false;
    ZSTD_frameHeader h;
    if (ZSTD_getFrameHeader(&h, b, n) != 0 || h.frameType != ZSTD_frame || h.windowSize > window_cap) return false;
    size_t size = ZSTD_frameHeaderSize(b, n);
    if (ZSTD_isError(size)) return false;
    f.window = h.windowSize;
    f.block_max = static_cast<uint32_t>(std::min<uint64_t>(h.windowSize, kZstdBlockMax));
    f.checksum = h.checksumFlag != 0;
    f.dictionary = h.dictID != 0;
    header = static_cast<uint32_t>(size);
    return true;
}

bool read_zstd_block(const unsigned char* b, const ZstdFrame& f, ZstdBlock& blk) {
    // Needs three readable bytes. 25 00 00 in hex gives 37: last is 1, type 2, size 4, and so
    // length 7.
    uint32_t h = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16;
    blk.last = h & 1;
    blk.type = h >> 1 & 3;
    blk.size = h >> 3;
    if (blk.type == 3 || blk.size > f.block_max) return false;
    if (blk.type == 2 && blk.size < 2) return false;  // a literals and a sequences header at least
    // An RLE block stores one byte however large its size; using the size here would send the
    // chain to the wrong place.
    blk.length = 3 + (blk.type == 1 ? 1 : blk.size);
    return true;
}

namespace {

// The literals section's header: its type, and how many bytes it takes in all.
bool literals_section(const unsigned char* b, uint32_t n, uint32_t& type, uint32_t& length) {
    if (n < 1) return false;
    type = b[0] & 3;
    uint32_t format = b[0] >> 2 & 3;
    if (type < 2) {  // raw or RLE: a size, then the bytes or the one byte
        // Formats 0 and 2 both mean a one-byte header, since the size then starts at bit 3 and
        // takes the upper format bit.
        uint32_t head = format == 1 ? 2 : format == 3 ? 3 : 1;
        if (n < head) return false;
        uint32_t size = head == 1 ? b[0] >> 3
                        : head == 2 ? (b[0] >> 4) + (uint32_t(b[1]) << 4)
                                    : (b[0] >> 4) + (uint32_t(b[1]) << 4) + (uint32_t(b[2]) << 12);
        length = head + (type == 0 ? size : 1);
        return true;
    }
    static const uint32_t kHead[4] = {3, 3, 4, 5};
    static const uint32_t kBits[4] = {10, 10, 14, 18};
    uint32_t head = kHead[format];
    if (n < head) return false;
    uint64_t fields = 0;
    for (uint32_t i = head; i-- > 0;) fields = fields << 8 | b[i];
    // Skips 4 bits of type and format and the unpacked size, then takes the compressed size.
    // Format 3 has 4 + 18 + 18 = 40 bits, hence five bytes and a 64-bit value. The length is not
    // compared with n here; the caller does that.
    uint32_t compressed = static_cast<uint32_t>(fields >> (4 + kBits[format]) & ((1u << kBits[format]) - 1));
    length = head + compressed;
    return true;
}

}  // namespace

bool zstd_tables_known(const unsigned char* data, uint32_t size, ZstdTables& t) {
    uint32_t type = 0, length = 0;
    // At least one byte must follow the literals, as the sequence count is read from there.
    if (!literals_section(data, size, type, length) || length >= size) return false;
    if (type == 3 && !t.literals) return false;  // Huffman table of a block before
    const unsigned char* seq = data + length;
    uint32_t left = size - length;
    uint32_t count_bytes = seq[0] < 128 ? 1 : seq[0] < 255 ? 2 : 3;
    bool known = true;
    // With no sequences there is no modes byte, and the sequence tables stay as they were.
    if (seq[0] != 0) {
        if (left < count_bytes + 1) return false;
        unsigned char modes = seq[count_bytes];
        for (int i = 0; i < 3; ++i) {
            // Two bits per table from the top: 0x0c gives 0, 0, 3, so only the match lengths
            // repeat an earlier table. The loop goes on after a miss so that tables this block
            // does carry are still recorded.
            uint32_t mode = modes >> (6 - 2 * i) & 3;
            if (mode == 3) known = known && t.sequences[i];
            else t.sequences[i] = true;
        }
    }
    if (type == 2) t.literals = true;
    return known;
}

bool zstd_block_coded(const unsigned char* data, uint32_t size) {
    uint32_t type = 0, length = 0;
    if (!literals_section(data, size, type, length) || length >= size) return false;
    return type >= 2 || data[length] != 0;
}

namespace {

uint32_t chain_slot(uint64_t at) { return static_cast<uint32_t>((at * 0x9e3779b97f4a7c15ull) >> 48); }

}  // namespace

void ZstdKnownChains::clear() {
    if (++stamp == 0) {
        std::fill(stamps, stamps + kSlots, 0u);
        stamp = 1;
    }
    used = 0;
    walked = 0;
}

ZstdKnownChains::Known ZstdKnownChains::known(uint64_t at) const {
    at += origin;
    for (uint32_t i = chain_slot(at); stamps[i] == stamp; i = (i + 1) % kSlots)
        if (slots[i] == at) return verdicts[i];
    return Known::none;
}

void ZstdKnownChains::reached(uint64_t at) {
    if (walked < kWalk) walk[walked++] = origin + at;
}

void ZstdKnownChains::settle(bool holds) {
    for (uint32_t k = 0; k < walked; ++k) {
        if (used >= kSlots / 2) clear();
        uint32_t i = chain_slot(walk[k]);
        while (stamps[i] == stamp && slots[i] != walk[k]) i = (i + 1) % kSlots;
        if (stamps[i] != stamp) ++used;
        stamps[i] = stamp;
        slots[i] = walk[k];
        verdicts[i] = holds ? Known::holds : Known::broken;
    }
    walked = 0;
}

namespace {

// Whether the chain from `at` holds, and `settled`: its verdict depends on
// the bytes alone, not on how many hops came before bytes that cannot be
// read.
bool chain_from(const ZstdBytes& v, uint64_t at, const ZstdFrame& f, SearchBudget& budget, bool& settled) {
    settled = false;
    for (uint32_t hops = 0;; ++hops) {
        if (!budget.spend(3)) return false;
        ZstdKnownChains::Known k = v.known ? v.known->known(at) : ZstdKnownChains::Known::none;
        if (k != ZstdKnownChains::Known::none) return settled = true, k == ZstdKnownChains::Known::holds;
        if (v.known) v.known->reached(at);
        unsigned char h[3];
        Got got = bytes_at(v, at, h, 3);
        if (got == Got::unknown) return hops >= kLongChain;
        ZstdBlock blk;
        if (got == Got::end || !read_zstd_block(h, f, blk)) return settled = true, false;
        at += blk.length;
        if (blk.last) {
            bool by_hops = false;
            bool ends = frame_ends_at(v, at, f, hops, by_hops);
            settled = !by_hops;
            return ends;
        }
    }
}

}  // namespace

bool zstd_chain_holds(const ZstdBytes& v, uint64_t at, const ZstdFrame& f, SearchBudget& budget) {
    if (v.known) v.known->walked = 0;
    bool settled = false;
    bool holds = chain_from(v, at, f, budget, settled);
    if (v.known && settled) v.known->settle(holds);
    return holds;
}

namespace {

// A data frame's header at `at` as real compressors write it, or none.
bool clean_frame_at(const ZstdBytes& v, uint64_t at, uint64_t window_cap, ZstdFrame& f, uint32_t& header) {
    if (at + 5 > v.count || (v.at[at + 4] & 0x10) != 0) return false;
    auto n = static_cast<uint32_t>(v.count - at);
    return read_zstd_frame(v.at + at, n, window_cap, f, header) && !f.dictionary;
}

enum class Proof { holds, broken, next_frame };

// The blocks of the frame at `at` to its end, or as many as a long chain
// takes, so a trial at every magic of hostile junk costs a few hops; `next`
// where a frame after it would start.
Proof frame_blocks_hold(const ZstdBytes& v, uint64_t at, const ZstdFrame& f, SearchBudget& budget,
                        uint64_t& stopped, uint64_t& next) {
    for (uint32_t hops = 0;; ++hops) {
        stopped = at;
        if (hops >= kLongChain) return Proof::holds;
        if (!budget.spend(3)) return Proof::broken;
        if (at + 3 > v.count) return Proof::broken;
        ZstdBlock blk;
        if (!read_zstd_block(v.at + at, f, blk)) return Proof::broken;
        at += blk.length;
        if (!blk.last) continue;
        next = at + (f.checksum ? 4 : 0);
        if (next == v.count && v.ended) return Proof::holds;
        return next + 4 > v.count ? Proof::broken : Proof::next_frame;
    }
}

}  // namespace

bool zstd_frame_proved(const ZstdBytes& v, uint64_t window_cap, SearchBudget& budget, uint64_t& stopped) {
    uint64_t at = 0, broke = 0;
    for (int frame = 0; frame < 3; ++frame) {
        ZstdFrame f;
        uint32_t header = 0;
        if (!clean_frame_at(v, at, window_cap, f, header)) return false;
        if (frame == 2) return true;  // its header is enough
        uint64_t next = 0;
        Proof p = frame_blocks_hold(v, at + header, f, budget, frame == 0 ? stopped : broke, next);
        if (p != Proof::next_frame) return p == Proof::holds;
        at = next;
    }
    return false;
}

uint32_t find_zstd_chain(const ZstdBytes& v, uint32_t from, uint32_t to, const ZstdFrame& f, SearchBudget& budget) {
    // Only the start must lie in the view; the chain itself may run past it.
    to = std::min(to, v.count);
    for (uint32_t at = from; at < to && budget.left > 0; ++at) {
        budget.passed(1);
        if (zstd_chain_holds(v, at, f, budget)) return at;
    }
    return kZstdNoPoint;
}

uint32_t find_zstd_frame(const ZstdBytes& v, uint32_t from, uint64_t window_cap, SearchBudget& budget) {
    for (uint32_t at = from; v.count >= 4 && at <= v.count - 4 && budget.left > 0; ++at) {
        budget.passed(1);
        if (v.at[at] != 0x28 || v.at[at + 1] != 0xb5 || v.at[at + 2] != 0x2f || v.at[at + 3] != 0xfd) continue;
        ZstdFrame f;
        uint32_t header = 0;
        ZstdBytes own = v;  // each frame's blocks chain by its own header
        own.known = nullptr;
        if (read_zstd_frame(v.at + at, v.count - at, window_cap, f, header) &&
            zstd_chain_holds(own, uint64_t(at) + header, f, budget))
            return at;
    }
    return kZstdNoPoint;
}

}  // namespace pondrel
