// lz4: the standard frame by liblz4's frame decoder, and the legacy frame of
// the kernel's lz4 images by its block decoder. Frames that follow one
// another are one stream.
#include <lz4.h>
#include <lz4frame.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "streams/lz4_block_walk.h"
#include "streams/lz4_frame_blocks.h"
#include "streams/lz4_resume.h"
#include "streams/pooled_blocks.h"
#include "streams/stream_decoder.h"
#include "streams/stream_magic.h"

namespace pondrel {

namespace {

uint32_t le32(const unsigned char* b) {
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// The smallest frame descriptor: magic, flags, block size, its checksum.
inline constexpr size_t kFirstBytes = 7;
inline constexpr size_t kBlockHeader = 4;

struct FrameState {
    LZ4F_dctx* z = nullptr;
    Lz4FrameShape shape;  // of the frame being unpacked, as its descriptor says
    bool shape_known = false;
    bool first_holds = false;  // the first frame's descriptor checks out
    // After a resume inside a frame of independent blocks, they are unpacked
    // one by one to its end mark.
    bool by_blocks = false;
    std::unique_ptr<unsigned char[]> out;
    uint32_t out_len = 0;
    uint32_t out_pos = 0;
    // What the decoder asked for next. Fed no more, it meets a bad block
    // header in a call of its own, so the block before it is all handed out.
    size_t wants = kFirstBytes;
    // Where the frame's next block header stands, as its sizes tell it
    // (UINT64_MAX: not known), and whether the source ended in a block.
    uint64_t block_at = UINT64_MAX;
    bool cut = false;
    // The header of the block being decoded (UINT64_MAX: none known) and its
    // size word, so what a block the decoder refuses unpacked can be kept.
    uint64_t this_block = UINT64_MAX;
    uint32_t this_word = 0;
    // `out` holds what a failed block decoded before its error: handed out
    // unchecked, then the damage.
    bool stopped = false;
    uint32_t out_cap = 0;
    // After the cut the decoder is fed, in place of the source, what of the
    // cut block decodes, as a block of its own.
    std::unique_ptr<unsigned char[]> cut_block;
    uint32_t cut_len = 0;
    uint32_t cut_fed = 0;
    // How far a search for a block of a frame of this block size found none:
    // frames resumed at one after another (junk of descriptors) search each
    // byte once.
    uint64_t blocks_searched_to = 0;
    uint32_t searched_block_max = 0;
    bool searched_block_sums = false;
    ~FrameState() { LZ4F_freeDecompressionContext(z); }
};

const char kFrameMagic[] = "\x04\x22\x4d\x18";

// A frame begins at the next outer bytes: what its descriptor says.
void note_frame(Run& run, FrameState& st) {
    OuterView v = outer_bytes(run, 19);
    uint32_t header = 0;
    st.shape_known = !v.failed && read_lz4_frame(v.at, v.count, st.shape, header);
    st.block_at = st.shape_known ? run.stream.taken + header : UINT64_MAX;
    if (run.stream.taken == 0) st.first_holds = st.shape_known && lz4_descriptor_holds(v.at, header);
}

bool open_frame(Run& run) {
    auto* st = new FrameState;
    if (LZ4F_isError(LZ4F_createDecompressionContext(&st->z, LZ4F_VERSION))) {
        delete st;
        return false;
    }
    adopt_state(run, st);
    note_frame(run, *st);
    return true;
}

// The frame's end mark was met by blocks: its content checksum covers lost
// bytes and is passed over; a frame after it is unpacked whole again.
Unpack leave_blocks(Run& run, FrameState& st) {
    uint32_t mark = 4 + (st.shape.content_sum ? 4 : 0);
    OuterView v = outer_bytes(run, mark);
    if (v.failed) return Unpack::read_failed;
    if (v.count < mark) return Unpack::damaged;
    outer_take(run, mark);
    st.by_blocks = false;
    LZ4F_resetDecompressionContext(st.z);
    st.wants = kFirstBytes;
    if (!outer_starts_with(run, kFrameMagic, 4)) return Unpack::end;
    note_frame(run, st);
    return Unpack::more;
}

// The decoder stops at the first sequence whose bytes a cut block lacks, or
// that fails, so the most it unpacks is the largest target it reaches, found
// by halving: all it wrote before the error.
int unpack_cut_block(const char* src, int have, char* out, int most) {
    int whole = LZ4_decompress_safe_partial(src, out, have, most, most);
    if (whole >= 0) return whole;
    int reached = 0, failed = most;
    while (failed - reached > 1) {
        int target = reached + (failed - reached) / 2;
        if (LZ4_decompress_safe_partial(src, out, have, target, most) >= 0)
            reached = target;
        else
            failed = target;
    }
    return LZ4_decompress_safe_partial(src, out, have, reached, most);
}

// Of a cut block of `size` bytes whose first `have` are there: what they
// decode to, at `out`; -1 when nothing does. A block that depends on those
// before it is decoded by the frame's decoder instead: the bytes of it that
// decode as a block of their own are copied to `out` as they are.
int cut_block_part(const unsigned char* data, uint32_t have, uint32_t size, bool stored, bool alone,
                   uint32_t block_max, unsigned char* out) {
    have = std::min(have, size);
    if (!stored && alone)
        return unpack_cut_block(reinterpret_cast<const char*>(data), static_cast<int>(have), reinterpret_cast<char*>(out),
                                static_cast<int>(block_max));
    uint32_t part = stored || have == size ? have : lz4_cut_point(data, have);
    std::memcpy(out, data, part);
    return static_cast<int>(part);
}

// st.out, with room for a block of the frame being unpacked.
unsigned char* block_room(FrameState& st) {
    if (st.out_cap < st.shape.block_max) {
        st.out.reset(new unsigned char[st.shape.block_max]);
        st.out_cap = st.shape.block_max;
    }
    return st.out.get();
}

// Of a block's data that fails to decode: what came before the error, into
// st.out, to be handed out unchecked before the damage; false when nothing did.
// A block that depends on those before stops at its first match into them.
bool keep_before_error(FrameState& st, const unsigned char* data, uint32_t size, bool stored) {
    int got = stored ? static_cast<int>(size)
                     : unpack_cut_block(reinterpret_cast<const char*>(data), static_cast<int>(size),
                                        reinterpret_cast<char*>(block_room(st)), static_cast<int>(st.shape.block_max));
    if (stored) std::memcpy(block_room(st), data, size);
    st.stopped = got > 0;
    st.out_len = st.stopped ? static_cast<uint32_t>(got) : 0;
    st.out_pos = 0;
    return st.stopped;
}

// The next block of the frame, unpacked alone into st.out; of one the
// source ends inside, what its bytes there decode to.
Unpack next_frame_block(Run& run, FrameState& st) {
    if (st.cut) return Unpack::damaged;
    OuterView v = outer_bytes(run, 4);
    if (v.failed) return Unpack::read_failed;
    if (v.count < 4) return Unpack::damaged;
    uint32_t word = le32(v.at), size = word & 0x7fffffff;
    if (word == 0) return leave_blocks(run, st);
    uint32_t whole = 4 + size + (st.shape.block_sums ? 4 : 0);
    if (size > st.shape.block_max) return Unpack::damaged;
    v = outer_bytes(run, whole);
    if (v.failed) return Unpack::read_failed;
    const char* src = reinterpret_cast<const char*>(v.at + 4);
    int got = static_cast<int>(size);
    st.cut = v.count < whole;
    if (st.cut)
        got = cut_block_part(v.at + 4, v.count - 4, size, word >> 31, true, st.shape.block_max, block_room(st));
    else if (word >> 31)
        std::memcpy(block_room(st), src, size);
    else
        got = LZ4_decompress_safe(src, reinterpret_cast<char*>(block_room(st)), static_cast<int>(size),
                                  static_cast<int>(st.shape.block_max));
    bool kept = got < 0 && !st.cut && keep_before_error(st, v.at + 4, size, false);
    outer_take(run, std::min(whole, v.count));
    if (kept) return Unpack::more;
    if (got < 0) return Unpack::damaged;
    st.out_len = static_cast<uint32_t>(got);
    st.out_pos = 0;
    return Unpack::more;
}

Unpack unpack_blocks(Run& run, FrameState& st, unsigned char* dst, uint32_t n, uint32_t& made) {
    while (made < n && (st.by_blocks || st.stopped)) {
        if (st.out_pos == st.out_len) {
            if (std::exchange(st.stopped, false)) return Unpack::damaged;
            // Past a resume a block that decodes whole is all that vouches for it.
            if (!st.cut) checks_passed(run, made);
            Unpack got = next_frame_block(run, st);
            if (got != Unpack::more) return got;
            continue;
        }
        uint32_t part = std::min(n - made, st.out_len - st.out_pos);
        std::memcpy(dst + made, st.out.get() + st.out_pos, part);
        st.out_pos += part;
        made += part;
    }
    return Unpack::more;
}

// At a block header of the frame: notes where the next one stands; when the
// source ends inside this block, takes the rest of the source and has the
// decoder fed what of the block decodes, so its bytes come out before the damage.
Unpack meet_block(Run& run, FrameState& st) {
    OuterView v = outer_bytes(run, 4);
    if (v.failed) return Unpack::read_failed;
    uint32_t word = v.count < 4 ? 0 : le32(v.at), size = word & 0x7fffffff;
    uint32_t sums = st.shape.block_sums ? 4 : 0, whole = 4 + size + sums;
    bool block = word != 0 && size <= st.shape.block_max;
    st.this_block = block ? st.block_at : UINT64_MAX;
    st.this_word = word;
    st.block_at = block ? st.block_at + whole : UINT64_MAX;
    if (!block) return Unpack::more;
    v = outer_bytes(run, whole);
    if (v.failed) return Unpack::read_failed;
    if (v.count >= whole) return Unpack::more;
    if (!st.cut_block) st.cut_block.reset(new unsigned char[st.shape.block_max + 8]);
    unsigned char* b = st.cut_block.get();
    // Blocks that decode alone are decoded here and fed on as a stored block.
    bool stored = (word >> 31) || st.shape.independent;
    int got = cut_block_part(v.at + 4, v.count - 4, size, word >> 31, st.shape.independent, st.shape.block_max, b + 4);
    uint32_t part = got > 0 ? static_cast<uint32_t>(got) : 0;
    uint32_t head = part | (stored ? 0x80000000u : 0);
    for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(head >> (8 * i));
    uint32_t sum = lz4_xxh32(b + 4, part);
    for (uint32_t i = 0; i < sums; ++i) b[4 + part + i] = static_cast<unsigned char>(sum >> (8 * i));
    st.cut_len = part == 0 ? 0 : 4 + part + sums;
    st.cut_fed = 0;
    st.cut = true;
    st.block_at = UINT64_MAX;
    outer_take(run, v.count);
    return Unpack::more;
}

// A block the frame's decoder refused (its data or its sum): what its data
// decodes to alone before the error is kept, while none of it was taken.
// Its header is taken, so the search after the damage does not find it again.
bool keep_refused_block(Run& run, FrameState& st) {
    uint64_t data = st.this_block + 4;
    if (st.cut || st.this_block == UINT64_MAX || run.stream.taken > data) return false;
    uint32_t size = st.this_word & 0x7fffffff;
    OuterView v = outer_bytes_at(run, data, size);
    if (v.failed || v.count < size || !keep_before_error(st, v.at, size, st.this_word >> 31)) return false;
    // On trial they stand for the stream's start only where they begin as an archive does.
    if (run.stream.outer.keep_all && (st.out_len < 6 || !is_newc_signature(st.out.get()))) {
        st.stopped = false;
        st.out_len = 0;
        return false;
    }
    outer_take_to(run, data);
    st.this_block = UINT64_MAX;
    return true;
}

Unpack unpack_frame(Run& run, unsigned char* dst, uint32_t n, uint32_t& made) {
    auto& st = *static_cast<FrameState*>(run.stream.decoder);
    LZ4F_dctx* z = st.z;
    while (made < n) {
        if (st.by_blocks || st.stopped) {
            Unpack got = unpack_blocks(run, st, dst, n, made);
            if (got != Unpack::more) return got;
            continue;
        }
        if (!st.cut && run.stream.taken == st.block_at) {
            Unpack met = meet_block(run, st);
            if (met != Unpack::more) return met;
        }
        OuterView in = st.cut ? OuterView{st.cut_block.get() + st.cut_fed, st.cut_len - st.cut_fed, false}
                              : outer_bytes(run, 1);
        if (in.failed) return Unpack::read_failed;
        // What the decoder holds unpacked goes out before any new input: on an
        // error it would give none of it.
        size_t out_size = n - made, in_size = 0;
        size_t ret = LZ4F_decompress(z, dst + made, &out_size, in.at, &in_size, nullptr);
        if (!LZ4F_isError(ret) && out_size > 0) {
            made += static_cast<uint32_t>(out_size);
            continue;
        }
        // Less the next block's header it asks for along with a block's bytes.
        out_size = n - made;
        in_size = std::min<size_t>(in.count, st.wants > kBlockHeader ? st.wants - kBlockHeader : st.wants);
        ret = LZ4F_decompress(z, dst + made, &out_size, in.at, &in_size, nullptr);
        if (st.cut)
            st.cut_fed += static_cast<uint32_t>(in_size);
        else
            outer_take(run, static_cast<uint32_t>(in_size));
        made += static_cast<uint32_t>(out_size);
        if (LZ4F_isError(ret)) {
            if (keep_refused_block(run, st)) continue;
            return Unpack::damaged;
        }
        st.wants = ret > 0 ? ret : kFirstBytes;
        if (ret == 0) {
            checks_passed(run, made);
            if (!outer_starts_with(run, kFrameMagic, 4)) return Unpack::end;
            note_frame(run, st);
            continue;
        }
        if (in.count == 0 && out_size == 0) return Unpack::damaged;  // the source ended inside
    }
    return Unpack::more;
}

// After damage: in a frame whose blocks are independent, the next block
// whose size fits and whose sequences hold; else, or when there is none, the
// next frame. How much was lost is not known.
// A frame to go on at: its descriptor with its own checksum, and a first
// block that decodes (or its end mark), so that junk made of descriptors
// offers none.
bool frame_confirmed(const OuterView& v, uint32_t at, SearchBudget& budget) {
    Lz4FrameShape f;
    uint32_t header = 0;
    if (!read_lz4_frame(v.at + at, v.count - at, f, header) || !lz4_descriptor_holds(v.at + at, header)) return false;
    uint32_t first = at + header;
    if (v.count - first < 4) return false;
    return le32(v.at + first) == 0 || lz4_frame_block_at(v.at, v.count, first, f, budget);
}

uint32_t find_confirmed_frame(const OuterView& v, SearchBudget& budget) {
    for (uint32_t from = 0; budget.left > 0;) {
        uint32_t at = find_lz4_frame(v.at, v.count, from, budget);
        if (at == UINT32_MAX || frame_confirmed(v, at, budget)) return at;
        from = at + 1;
    }
    return UINT32_MAX;
}

bool resume_frame(Run& run, ResumePoint& r) {
    auto& st = *static_cast<FrameState*>(run.stream.decoder);
    OuterView v = outer_bytes(run, kOuterReach);
    if (v.failed) return false;
    SearchBudget budget;
    uint32_t at = UINT32_MAX;
    if (st.shape_known && st.shape.independent) {
        uint64_t base = run.stream.taken;
        bool same = st.searched_block_max == st.shape.block_max && st.searched_block_sums == st.shape.block_sums;
        uint32_t from = same && st.blocks_searched_to > base
                            ? static_cast<uint32_t>(std::min<uint64_t>(st.blocks_searched_to - base, v.count))
                            : 0;
        uint32_t to = std::min<uint32_t>(v.count, 2 * (st.shape.block_max + 8));
        if (from < to) at = find_lz4_frame_block(v.at, v.count, from, to, st.shape, budget);
        if (at == UINT32_MAX && budget.left > 0) {
            st.blocks_searched_to = std::max<uint64_t>(same ? st.blocks_searched_to : 0, base + to);
            st.searched_block_max = st.shape.block_max;
            st.searched_block_sums = st.shape.block_sums;
        }
    }
    bool in_frame = at != UINT32_MAX;
    if (!in_frame) at = find_confirmed_frame(v, budget);
    if (at == UINT32_MAX) return false;
    outer_take(run, at);
    r.resume_at = run.stream.taken;
    st.cut = false;
    st.stopped = false;
    st.by_blocks = in_frame;
    st.out_len = st.out_pos = 0;
    if (!in_frame) {
        LZ4F_resetDecompressionContext(st.z);
        st.wants = kFirstBytes;
        note_frame(run, st);
    }
    return true;
}

// The legacy frame: its magic, then blocks of a 32-bit little-endian
// compressed size and data, each unpacking to 8 MiB but the last. It has no
// end mark: a size of 0 or one too large for a block ends it, as the lz4
// tool and the kernel read it, unless a block follows further on: then the
// size was damaged. Its blocks decode alone, on a few threads.

// On trial only as much of a block is unpacked as a signature needs.
inline constexpr int kTrialBytes = 6;

struct LegacyState {
    const unsigned char* out = nullptr;
    uint32_t out_pos = 0;
    uint32_t out_len = 0;
    bool out_checked = true;  // false while a block that stopped at an error is handed out
    BlockReader blocks;
    bool any_block = false;  // a magic with no block after it holds no lz4 data at all
};

bool open_legacy(Run& run) {
    auto* st = new LegacyState;
    adopt_state(run, st);
    outer_take(run, 4);  // the magic, checked by the scan
    return true;
}


// A block cut by the end of the source gives what its bytes there unpack
// to; the stream is damaged after it. One that fails to decode gives what
// came before the error, unchecked, and is damage after that.
void decode_legacy_block(BlockJob& j, const void*) {
    const char* src = reinterpret_cast<const char*>(j.in + j.data_at);
    char* out = reinterpret_cast<char*>(j.out);
    int size = static_cast<int>(j.cut ? j.in_len - j.data_at : j.packed);
    int got = j.part  ? LZ4_decompress_safe_partial(src, out, size, kTrialBytes, static_cast<int>(kLegacyBlock))
              : j.cut ? unpack_cut_block(src, size, out, static_cast<int>(kLegacyBlock))
                      : LZ4_decompress_safe(src, out, size, static_cast<int>(kLegacyBlock));
    if (got < 0 && !j.part && !j.cut) {
        got = unpack_cut_block(src, size, out, static_cast<int>(kLegacyBlock));
        j.stopped = got > static_cast<int>(j.skip);
        j.unchecked = j.stopped;
        if (!j.stopped) got = -1;
    }
    j.good = got >= static_cast<int>(j.skip);
    j.out_len = j.good ? static_cast<uint32_t>(got) : 0;
}

const PoolShape kLegacyShape{2, kLegacyBlock, decode_legacy_block};

// Queues the next block, with any legacy magics before it (frames written one
// after another are one stream); `end` when none follows.
// With a word that is no block's size next: whether a block follows past it
// all the same. Not on trial, where a magic met in junk would cost a search.
bool block_further_on(Run& run) {
    if (run.stream.outer.keep_all) return false;
    OuterView v = outer_bytes(run, kOuterReach);
    SearchBudget budget;
    return !v.failed && find_legacy_block(v.at, v.count, 4, v.count < kOuterReach, budget) != kNoPoint;
}

Unpack read_legacy_block(Run& run, LegacyState& st, BlockPool& pool) {
    uint32_t at = 0;  // bytes of magics before the size
    for (;;) {
        OuterView v = outer_bytes(run, at + 4);
        if (v.failed) return Unpack::read_failed;
        uint32_t size = v.count < at + 4 ? 0 : le32(v.at + at);
        if (v.count >= at + 4 && size == kLegacyMagic) {
            at += 4;
            continue;
        }
        if (size == 0 || size > legacy_size_limit()) {
            if (!st.any_block) return Unpack::damaged;
            if (at > 0) queue_bytes(run, pool, v.at, at).bare = true, pool_submit(pool);
            return size != 0 && block_further_on(run) ? Unpack::damaged : Unpack::end;
        }
        st.any_block = true;
        uint32_t whole = at + 4 + size;
        v = outer_bytes(run, whole);
        if (v.failed) return Unpack::read_failed;
        BlockJob& j = queue_bytes(run, pool, v.at, std::min(whole, v.count));
        j.data_at = at + 4;
        j.packed = size;
        j.cut = v.count < whole;  // the source ended inside
        j.part = run.stream.outer.keep_all;
        pool_submit(pool);
        return j.cut ? Unpack::damaged : Unpack::more;
    }
}

Unpack next_legacy_block(Run& run, LegacyState& st) {
    return next_pooled_block(run, st, kLegacyShape, read_legacy_block);
}

Unpack unpack_legacy(Run& run, unsigned char* dst, uint32_t n, uint32_t& made) {
    return hand_out_blocks(run, *static_cast<LegacyState*>(run.stream.decoder), dst, n, made, next_legacy_block);
}

// After damage: goes on at the next block whose size word and sequences
// hold, 8 MiB of unknown bytes standing in for each block in between.
bool resume_legacy(Run& run, ResumePoint& r) {
    const BlockReader& blocks = static_cast<LegacyState*>(run.stream.decoder)->blocks;
    const BlockDamage& d = blocks.damage;
    r.failed_at = d.at;
    const uint64_t base = run.stream.taken;
    OuterView v = outer_bytes(run, kOuterReach);
    if (v.failed) return false;
    const bool ended = v.count < kOuterReach;
    SearchBudget budget;
    uint32_t found = kNoPoint;
    if (d.declared > base && d.declared - base < v.count &&
        legacy_block_at(v.at, v.count, static_cast<uint32_t>(d.declared - base), ended, budget))
        found = static_cast<uint32_t>(d.declared - base);
    else
        found = find_legacy_block(v.at, v.count, base == d.at ? 1 : 0, ended, budget);
    if (found == kNoPoint) return false;
    r.lost = blocks_lost(blocks, base + found) * kLegacyBlock - d.handed;
    r.lost_known = true;
    // Wrong bytes made before the error may read as a header whose size runs across the loss.
    r.ends_data = d.stopped;
    outer_take(run, found);
    r.resume_at = run.stream.taken;
    return true;
}

bool frame_header_held(Run& run) { return static_cast<FrameState*>(run.stream.decoder)->first_holds; }

}  // namespace

extern const Decoder kLz4Decoder{open_frame, unpack_frame, resume_frame, nullptr, frame_header_held};
extern const Decoder kLz4LegacyDecoder{open_legacy, unpack_legacy, resume_legacy};

}  // namespace pondrel
