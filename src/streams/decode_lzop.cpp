// lzop, by liblzo2: a file header, then blocks of LZO1X data (or stored
// bytes) with their checksums, up to a block of size 0.
#include <lzo/lzo1x.h>

#include <algorithm>
#include <cstring>

#include "streams/pooled_blocks.h"
#include "streams/stream_decoder.h"

namespace pondrel {

namespace {

// lzop writes blocks of 256 KiB; anything above this is taken for damage.
inline constexpr uint32_t kMaxBlock = 8u << 20;
inline constexpr uint32_t kMagicSize = 9;
inline constexpr uint32_t kHeaderReach = 512;  // the longest header, extra field aside

enum : uint32_t {
    kAdler32Data = 0x1,
    kAdler32Packed = 0x2,
    kExtraField = 0x40,
    kCrc32Data = 0x100,
    kCrc32Packed = 0x200,
    kFilter = 0x800,
    kHeaderCrc32 = 0x1000,
};

struct LzopState {
    const unsigned char* out = nullptr;
    uint32_t out_pos = 0;
    uint32_t out_len = 0;
    uint32_t flags = 0;
    bool header_read = false;
    BlockReader blocks;  // last: its threads stop before the flags they read go
};

uint32_t be32(const unsigned char* b) {
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}
uint32_t be16(const unsigned char* b) { return uint32_t(b[0]) << 8 | b[1]; }

bool open_lzop(Run& run) {
    static const bool lzo_ready = lzo_init() == LZO_E_OK;
    if (!lzo_ready) return false;
    auto* st = new LzopState;
    adopt_state(run, st);
    return true;
}

bool check_sum(bool crc, const unsigned char* bytes, uint32_t n, uint32_t want) {
    lzo_uint32_t got = crc ? lzo_crc32(0, bytes, n) : lzo_adler32(1, bytes, n);
    return got == want;
}

// Reads the file header, checksum included; false when it is damaged.
bool read_header(Run& run, LzopState& st) {
    OuterView v = outer_bytes(run, kHeaderReach);
    const unsigned char* b = v.at;
    uint32_t at = kMagicSize;
    auto need = [&](uint32_t n) { return at + n <= v.count; };
    if (!need(4)) return false;
    uint32_t version = be16(b + at);
    at += 4;  // version, library version
    bool newer = version >= 0x0940;
    if (newer) at += 2;  // version needed to extract
    if (!need(1) || b[at] < 1 || b[at] > 3) return false;  // the LZO1X methods
    at += newer ? 2 : 1;
    if (!need(4)) return false;
    st.flags = be32(b + at);
    at += 4;
    if (st.flags & kFilter) at += 4;
    at += newer ? 12 : 8;  // mode, modification time
    if (!need(1)) return false;
    at += 1 + b[at];  // the name
    if (!need(4) || !check_sum(st.flags & kHeaderCrc32, b + kMagicSize, at - kMagicSize, be32(b + at))) return false;
    at += 4;
    outer_take(run, at);
    if (!(st.flags & kExtraField)) return true;
    v = outer_bytes(run, 4);
    if (v.count < 4) return false;
    uint32_t extra = be32(v.at);
    if (extra > kMaxBlock) return false;
    v = outer_bytes(run, 8 + extra);
    if (v.count < 8 + extra) return false;
    outer_take(run, 8 + extra);
    return true;
}

// The sums a block carries: of the unpacked data, and of the packed data when
// it is packed.
uint32_t sum_bytes(uint32_t f, bool is_packed) {
    uint32_t sums = (f & kAdler32Data ? 4 : 0) + (f & kCrc32Data ? 4 : 0);
    if (is_packed) sums += (f & kAdler32Packed ? 4 : 0) + (f & kCrc32Packed ? 4 : 0);
    return sums;
}

void decode_lzop_block(BlockJob& j, const void* format) {
    const uint32_t f = static_cast<const LzopState*>(format)->flags;
    const uint32_t size = j.size, packed = j.packed;
    bool is_packed = packed < size;
    const unsigned char* sum = j.in + 8;
    const unsigned char* data = j.in + j.data_at;
    lzo_uint out_len = size;
    bool good = !j.cut;
    if (good && is_packed) {
        good = lzo1x_decompress_safe(data, packed, j.out, &out_len, nullptr) == LZO_E_OK && out_len == size;
    } else if (good) {
        std::memcpy(j.out, data, size);
    }
    // Checksums of the unpacked data, then of the packed data, each adler32 before crc32.
    if (good && (f & kAdler32Data)) good = check_sum(false, j.out, size, be32(sum)), sum += 4;
    if (good && (f & kCrc32Data)) good = check_sum(true, j.out, size, be32(sum)), sum += 4;
    if (good && is_packed && (f & kAdler32Packed)) good = check_sum(false, data, packed, be32(sum)), sum += 4;
    if (good && is_packed && (f & kCrc32Packed)) good = check_sum(true, data, packed, be32(sum));
    j.good = good;
    j.out_len = good ? size : 0;
}

const PoolShape kLzopShape{4, kMaxBlock, decode_lzop_block};

// Queues the next block; `end` at the block of size 0.
Unpack read_lzop_block(Run& run, LzopState& st, BlockPool& pool) {
    OuterView v = outer_bytes(run, 8);
    if (v.failed) return Unpack::read_failed;
    if (v.count >= 4 && be32(v.at) == 0) {
        queue_bytes(run, pool, v.at, 4).bare = true;
        pool_submit(pool);
        return Unpack::end;
    }
    if (v.count < 8) return Unpack::damaged;
    uint32_t size = be32(v.at), packed = be32(v.at + 4);
    if (size > kMaxBlock || packed > size || packed == 0) return Unpack::damaged;
    uint32_t data_at = 8 + sum_bytes(st.flags, packed < size);
    uint32_t whole = data_at + packed;
    v = outer_bytes(run, whole);
    if (v.failed) return Unpack::read_failed;
    BlockJob& j = queue_bytes(run, pool, v.at, std::min(whole, v.count));
    j.data_at = data_at;
    j.size = size;
    j.packed = packed;
    j.cut = v.count < whole;  // the source ended inside
    pool_submit(pool);
    return j.cut ? Unpack::damaged : Unpack::more;
}

Unpack next_block(Run& run, LzopState& st) { return next_pooled_block(run, st, kLzopShape, read_lzop_block); }

Unpack unpack_lzop(Run& run, unsigned char* dst, uint32_t n, uint32_t& made) {
    auto& st = *static_cast<LzopState*>(run.stream.decoder);
    if (!st.header_read) {
        if (!read_header(run, st)) return Unpack::damaged;
        st.header_read = true;
    }
    return hand_out_blocks(run, st, dst, n, made, next_block);
}

}  // namespace

extern const Decoder kLzopDecoder{open_lzop, unpack_lzop, nullptr};

}  // namespace pondrel
