// lzop, by liblzo2: a file header, then blocks of LZO1X data (or stored
// bytes) with their checksums, up to a block of size 0.
#include <lzo/lzo1x.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "streams/lzop_block.h"
#include "streams/pooled_blocks.h"
#include "streams/stream_decoder.h"

namespace pondrel {

namespace {

inline constexpr uint32_t kMagicSize = 9;
inline constexpr uint32_t kHeaderReach = 512;  // the longest header, extra field aside

struct LzopState {
    const unsigned char* out = nullptr;
    uint32_t out_pos = 0;
    uint32_t out_len = 0;
    bool out_checked = true;  // only blocks whose checks held are handed out
    uint32_t flags = 0;
    uint32_t block_size = 0;  // of every block but the last: the largest one seen
    bool header_read = false;
    std::unique_ptr<unsigned char[]> scratch;  // a block unpacked on trial by a search
    BlockReader blocks;  // last: its threads stop before the flags they read go
};

uint32_t be16(const unsigned char* b) { return uint32_t(b[0]) << 8 | b[1]; }

bool open_lzop(Run& run) {
    static const bool lzo_ready = lzo_init() == LZO_E_OK;
    if (!lzo_ready) return false;
    auto* st = new LzopState;
    adopt_state(run, st);
    return true;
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
    if (st.flags & kLzopFilter) at += 4;
    at += newer ? 12 : 8;  // mode, modification time
    if (!need(1)) return false;
    at += 1 + b[at];  // the name
    if (!need(4) || !lzop_sum_holds(st.flags & kLzopHeaderCrc32, b + kMagicSize, at - kMagicSize, be32(b + at))) return false;
    at += 4;
    outer_take(run, at);
    if (!(st.flags & kLzopExtraField)) return true;
    v = outer_bytes(run, 4);
    if (v.count < 4) return false;
    uint32_t extra = be32(v.at);
    if (extra > kLzopMaxBlock) return false;
    v = outer_bytes(run, 8 + extra);
    if (v.count < 8 + extra) return false;
    outer_take(run, 8 + extra);
    return true;
}

void decode_lzop_block(BlockJob& j, const void* format) {
    const uint32_t f = static_cast<const LzopState*>(format)->flags;
    LzopBlockHead h{j.size, j.packed, j.data_at};
    LzopUnpacked got;
    bool held = !j.cut && unpack_lzop_block(j.in, h, f, j.out, &got);
    // LZO's errors are local: a block that unpacks whole is kept even when
    // its checksum fails, and so is what one that fails unpacked before its error.
    j.stopped = !j.cut && !got.whole && got.made > 0;
    j.unchecked = !j.cut && !held && (got.whole || j.stopped);
    j.good = held || j.unchecked;
    j.out_len = !j.good ? 0 : j.stopped ? got.made : j.size;
}

const PoolShape kLzopShape{4, kLzopMaxBlock, decode_lzop_block};

// Queues the next block; `end` at the block of size 0.
Unpack read_lzop_block(Run& run, LzopState& st, BlockPool& pool) {
    OuterView v = outer_bytes(run, 8);
    if (v.failed) return Unpack::read_failed;
    if (v.count >= 4 && be32(v.at) == 0) {
        queue_bytes(run, pool, v.at, 4).bare = true;
        pool_submit(pool);
        return Unpack::end;
    }
    LzopBlockHead h;
    if (v.count < 8 || !read_lzop_block_head(v.at, st.flags, h)) return Unpack::damaged;
    uint32_t whole = h.head + h.packed;
    v = outer_bytes(run, whole);
    if (v.failed) return Unpack::read_failed;
    BlockJob& j = queue_bytes(run, pool, v.at, std::min(whole, v.count));
    j.data_at = h.head;
    j.size = h.size;
    j.packed = h.packed;
    j.cut = v.count < whole;  // the source ended inside
    pool_submit(pool);
    return j.cut ? Unpack::damaged : Unpack::more;
}

Unpack next_block(Run& run, LzopState& st) {
    Unpack got = next_pooled_block(run, st, kLzopShape, read_lzop_block);
    if (got == Unpack::more) st.block_size = std::max(st.block_size, st.out_len);
    return got;
}

Unpack unpack_lzop(Run& run, unsigned char* dst, uint32_t n, uint32_t& made) {
    auto& st = *static_cast<LzopState*>(run.stream.decoder);
    if (!st.header_read) {
        if (!read_header(run, st)) return Unpack::damaged;
        st.header_read = true;
    }
    return hand_out_blocks(run, st, dst, n, made, next_block);
}

// Damage spanning a few blocks is passed over; further on, the stream is lost.
inline constexpr uint32_t kSearchReach = 4u << 20;

// Where the next block (or the end mark) stands in v, or kLzopNoBlock: first
// where the damaged block's header said, then at every byte on.
uint32_t next_block_in(const LzopState& st, const OuterView& v, uint64_t base, SearchBudget& budget) {
    const BlockDamage& d = st.blocks.damage;
    LzopSearch s{st.flags, st.block_size, st.scratch.get()};
    if (d.declared >= base && d.declared != 0 && v.count >= 4 && d.declared - base <= v.count - 4) {
        auto at = static_cast<uint32_t>(d.declared - base);
        if (be32(v.at + at) == 0 || lzop_block_at(v.at, v.count, at, s, budget)) return at;
    }
    // Past a header that did not hold, the next block may start anywhere after it.
    return find_lzop_block(v.at, v.count, base == d.at ? 1 : 0, s, budget);
}

// After damage: goes on at the next block whose sizes and sums hold, the
// bytes of the blocks in between standing in for them as unknown.
bool resume_lzop(Run& run, ResumePoint& r) {
    auto& st = *static_cast<LzopState*>(run.stream.decoder);
    if (!st.header_read) return false;  // without the flags no block can be checked
    const BlockDamage& d = st.blocks.damage;
    r.failed_at = d.at;
    const uint64_t base = run.stream.taken;
    OuterView v = outer_bytes(run, kSearchReach);
    if (v.failed || v.count < 4) return false;
    if (!st.scratch) st.scratch.reset(new unsigned char[kLzopMaxBlock]);
    SearchBudget budget;
    uint32_t found = next_block_in(st, v, base, budget);
    if (found == kLzopNoBlock) return false;
    bool exact = base + found == d.declared;
    // Every block but the last unpacks to the stream's block size.
    uint64_t lost = (exact ? d.size : blocks_lost(st.blocks, base + found) * st.block_size) - d.handed;
    outer_take(run, found);
    r.resume_at = run.stream.taken;
    r.lost = lost;
    r.lost_known = exact || st.block_size != 0;
    // Past a flipped byte LZO goes on making wrong bytes, which may read as a
    // header whose size runs across the loss.
    r.ends_data = d.stopped;
    return true;
}

bool lzop_header_held(Run& run) { return static_cast<LzopState*>(run.stream.decoder)->header_read; }

}  // namespace

extern const Decoder kLzopDecoder{open_lzop, unpack_lzop, resume_lzop, nullptr, lzop_header_held};

}  // namespace pondrel
