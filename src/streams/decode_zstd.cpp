// zstd; frames that follow one another are one stream, as zstd -d reads them.
#define ZSTD_STATIC_LINKING_ONLY  // the memory a frame header asks for
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "streams/stream_decoder.h"
#include "streams/trial_checks.h"
#include "streams/zstd_blocks.h"
#include "streams/zstd_lost_window.h"

namespace pondrel {

namespace {

// Past this window, going on inside a frame after damage would cost too much
// memory (the guessed windows and two decoders' histories): the frame's rest
// is lost instead.
inline constexpr uint64_t kGuessWindowMax = 32u << 20;
// Blocks along a chain tried, after damage, for one that decodes with the
// window before it lost.
inline constexpr int kBlockTries = 64;

// A frame header at its smallest, what the decoder is first given.
inline constexpr size_t kFirstBytes = 6;
inline constexpr size_t kBlockHeader = 3;
inline constexpr uint64_t kNoEnd = UINT64_MAX;

// Junk full of zstd magics makes and drops a state at each trial, and making
// one costs more than the trial: one state dropped is kept for the next,
// unless its window is over what zstd -19 asks for.
ZSTD_DStream* g_spare = nullptr;
inline constexpr size_t kSpareMost = 16u << 20;

ZSTD_DStream* new_state() {
    ZSTD_DStream* z = std::exchange(g_spare, nullptr);
    if (!z) return ZSTD_createDStream();
    ZSTD_DCtx_reset(z, ZSTD_reset_session_and_parameters);
    return z;
}

struct ZstdState {
    ZSTD_DStream* z = new_state();
    ZstdFrame frame;           // the frame being unpacked, as its header says
    bool frame_known = false;
    bool first_holds = false;  // the first frame's header and chain prove it a frame
    // After a resume inside a frame, its blocks are unpacked one by one.
    bool by_blocks = false;
    bool frame_done = false;   // the last of them is being handed out
    uint32_t out_pos = 0;      // of the block being handed out
    uint64_t failed_at = 0;    // the block that did not decode
    // Where the block being decoded ends by its header, while it read; after
    // damage in its data, the next block starts there.
    uint64_t block_end = kNoEnd;
    // The blocks since the resume go on from a point something vouched for:
    // the damaged block's own header, or a block whose coded parts decoded.
    bool vouched = false;
    std::unique_ptr<LostWindow> lost;
    std::unique_ptr<ZstdPastView> past;  // made at the first resume in a file
    std::unique_ptr<ZstdKnownChains> chains;  // the frame's, made at the first resume
    size_t wants = kFirstBytes;  // what the decoder asked for next
    ~ZstdState() {
        if (!g_spare && z && ZSTD_sizeof_DStream(z) <= kSpareMost)
            g_spare = z;
        else
            ZSTD_freeDStream(z);
    }
};

// A frame begins at the next outer bytes: what its header says of its blocks.
void note_frame(Run& run, ZstdState& st) {
    OuterView v = outer_bytes(run, ZSTD_FRAMEHEADERSIZE_MAX);
    uint32_t header = 0;
    st.frame_known = !v.failed && read_zstd_frame(v.at, v.count, memory_cap(run), st.frame, header);
    st.block_end = kNoEnd;
    if (st.chains) st.chains->clear();
}

// The decoder is given a block's header alone: where that block ends.
void note_block(Run& run, ZstdState& st, const unsigned char* header) {
    ZstdBlock blk;
    bool reads = st.frame_known && read_zstd_block(header, st.frame, blk);
    st.block_end = reads ? run.stream.taken + blk.length : kNoEnd;
}

// Whether a block at `b` vouches for itself: its coded parts decode.
bool block_coded(const unsigned char* b, const ZstdBlock& blk) {
    return blk.type == 2 && zstd_block_coded(b + kBlockHeader, blk.size);
}

// The smallest window log whose window is the cap or more, so no frame the
// first one's check let through is refused by the library.
int window_log_for(uint64_t cap) {
    int log = ZSTD_WINDOWLOG_MIN;
    while (log < ZSTD_WINDOWLOG_MAX_64 && (uint64_t(1) << log) < cap) ++log;
    return log;
}

// The first frame's header says what its window costs before any is made.
bool within_cap(Run& run) {
    OuterView v = outer_bytes(run, ZSTD_FRAMEHEADERSIZE_MAX);
    if (v.failed) return true;
    size_t needs = ZSTD_estimateDStreamSize_fromFrame(v.at, v.count);
    if (ZSTD_isError(needs) || needs <= memory_cap(run)) return true;
    run.stream.needs = needs;
    return false;
}

bool open_zstd(Run& run) {
    if (!within_cap(run)) return false;
    auto* st = new ZstdState;
    if (!st->z ||
        ZSTD_isError(ZSTD_DCtx_setParameter(st->z, ZSTD_d_windowLogMax, window_log_for(memory_cap(run))))) {
        delete st;
        return false;
    }
    adopt_state(run, st);
    note_frame(run, *st);
    // Before the decoder takes any byte: a frame damaged in its first block
    // is still a frame when this holds.
    if (run.stream.taken == 0) st->first_holds = zstd_stream_proved(run);
    return true;
}

// A frame of data or a skippable one.
bool frame_follows(Run& run) {
    OuterView v = outer_bytes(run, 4);
    if (v.failed || v.count < 4) return false;
    if (v.at[0] == 0x28 && v.at[1] == 0xb5 && v.at[2] == 0x2f && v.at[3] == 0xfd) return true;
    return (v.at[0] & 0xf0) == 0x50 && v.at[1] == 0x2a && v.at[2] == 0x4d && v.at[3] == 0x18;
}

uint32_t le(const unsigned char* b, uint32_t n) {
    uint32_t v = 0;
    for (uint32_t i = n; i-- > 0;) v = v << 8 | b[i];
    return v;
}

// Bytes of a data frame's header: magic, descriptor, window, dictionary id
// and content size.
uint32_t frame_header_size(unsigned char descriptor) {
    static const uint32_t kDictId[4] = {0, 1, 2, 4};
    static const uint32_t kContentSize[4] = {0, 2, 4, 8};
    bool single = descriptor & 0x20;
    uint32_t content = kContentSize[descriptor >> 6];
    if (single && content == 0) content = 1;
    return 5 + (single ? 0 : 1) + kDictId[descriptor & 3] + content;
}

// The blocks of a frame carry their sizes, so frames are walked without
// unpacking; the walk stops at a block that cannot be one.
bool pass_frame(Run& run) {
    OuterView v = outer_bytes(run, 8);
    if (v.failed || v.count < 8) return false;
    if ((v.at[0] & 0xf0) == 0x50) {  // skippable: magic, size, bytes
        return outer_skip(run, 8 + uint64_t(le(v.at + 4, 4)));
    }
    bool checksum = v.at[4] & 0x04;
    if (!outer_skip(run, frame_header_size(v.at[4]))) return false;
    for (;;) {
        OuterView b = outer_bytes(run, 3);
        if (b.failed || b.count < 3) return false;
        uint32_t header = le(b.at, 3);
        uint32_t type = header >> 1 & 3;
        if (type == 3) return false;
        if (!outer_skip(run, 3 + (type == 1 ? 1 : header >> 3))) return false;
        if (header & 1) break;
    }
    return !checksum || outer_skip(run, 4);
}

void pass_zstd(Run& run) {
    while (pass_frame(run) && frame_follows(run)) {
    }
}

// The bytes of the block unpacked last, those the lost window made marked.
void hand_out_block(Run& run, ZstdState& st, unsigned char* dst, uint32_t n, uint32_t& made) {
    const LostWindow& w = *st.lost;
    while (st.out_pos < w.out_len && made < n) {
        bool known = true;
        uint32_t part = std::min(run_of(w, st.out_pos, known), n - made);
        std::memcpy(dst + made, w.a.out + st.out_pos, part);
        if (!known) lose_bytes(run, dst, made, part);
        made += part;
        st.out_pos += part;
    }
}

// The frame's blocks were unpacked one by one to its end: its checksum covers
// bytes that are lost and is passed over; the next frame is unpacked whole.
Unpack leave_blocks(Run& run, ZstdState& st) {
    st.by_blocks = false;
    if (st.frame.checksum) {
        OuterView v = outer_bytes(run, 4);
        if (v.failed) return Unpack::read_failed;
        if (v.count < 4) return Unpack::damaged;
        outer_take(run, 4);
    }
    ZSTD_DCtx_reset(st.z, ZSTD_reset_session_only);
    st.wants = kFirstBytes;
    if (!frame_follows(run)) return Unpack::end;
    note_frame(run, st);
    return Unpack::more;
}

Unpack unpack_blocks(Run& run, ZstdState& st, unsigned char* dst, uint32_t n, uint32_t& made) {
    while (made < n) {
        hand_out_block(run, st, dst, n, made);
        if (made == n) break;
        // A block decoded whole is all that vouches for it once the frame's
        // checksum covers lost bytes.
        checks_passed(run, made);
        if (st.frame_done) return leave_blocks(run, st);
        st.failed_at = run.stream.taken;
        st.block_end = kNoEnd;
        OuterView v = outer_bytes(run, 3);
        if (v.failed) return Unpack::read_failed;
        ZstdBlock blk;
        if (v.count < 3 || !read_zstd_block(v.at, st.frame, blk)) return Unpack::damaged;
        v = outer_bytes(run, blk.length);
        if (v.failed) return Unpack::read_failed;
        bool whole = v.count >= blk.length;
        bool coded = whole && block_coded(v.at, blk);
        bool good = whole && unpack_guessed(*st.lost, v.at, blk, !st.vouched && !coded);
        outer_take(run, whole ? blk.length : v.count);
        if (whole) st.block_end = run.stream.taken;
        if (!good) return Unpack::damaged;
        st.vouched = st.vouched || coded;
        st.out_pos = 0;
        st.frame_done = blk.last;
    }
    return Unpack::more;
}

Unpack unpack_zstd(Run& run, unsigned char* dst, uint32_t n, uint32_t& made) {
    auto& st = *static_cast<ZstdState*>(run.stream.decoder);
    ZSTD_DStream* z = st.z;
    while (made < n) {
        if (st.by_blocks) {
            Unpack got = unpack_blocks(run, st, dst, n, made);
            if (got != Unpack::more) return got;
            continue;
        }
        OuterView in = outer_bytes(run, 1);
        if (in.failed) return Unpack::read_failed;
        // What the decoder holds unpacked goes out before any new input: an
        // error in the block after it would take it along.
        ZSTD_inBuffer none{in.at, 0, 0};
        ZSTD_outBuffer out{dst, n, made};
        size_t ret = ZSTD_decompressStream(z, &out, &none);
        if (!ZSTD_isError(ret) && out.pos > made) {
            made = static_cast<uint32_t>(out.pos);
            continue;
        }
        // No more than it asks for, less the next block's header it asks for
        // along with a block's bytes, so a damaged block is met in a call of
        // its own once the one before is handed out.
        size_t ask = st.wants > kBlockHeader ? st.wants - kBlockHeader : st.wants;
        // All it asks for at once, so a block header comes alone and a
        // block's data whole, and damage is met at its block's start.
        if (in.count < ask) in = outer_bytes(run, static_cast<uint32_t>(ask));
        if (in.failed) return Unpack::read_failed;
        if (ask == kBlockHeader && in.count >= kBlockHeader && ZSTD_nextInputType(z) == ZSTDnit_blockHeader)
            note_block(run, st, in.at);
        ZSTD_inBuffer src{in.at, std::min<size_t>(in.count, ask), 0};
        ret = ZSTD_decompressStream(z, &out, &src);
        outer_take(run, static_cast<uint32_t>(src.pos));
        uint32_t before = made;
        made = static_cast<uint32_t>(out.pos);
        if (ZSTD_isError(ret)) return Unpack::damaged;
        st.wants = ret > 0 ? ret : kFirstBytes;
        if (ret == 0) {
            checks_passed(run, made);
            if (!frame_follows(run)) return Unpack::end;
            note_frame(run, st);
            continue;
        }
        if (in.count == 0 && made == before) return Unpack::damaged;  // the source ended inside
    }
    return Unpack::more;
}

// Where the damaged block's header says the next one starts, when the
// chain of block headers holds from there; kZstdNoPoint when not.
uint32_t declared_point(Run& run, const ZstdState& st, const ZstdBytes& v, SearchBudget& budget) {
    uint64_t taken = run.stream.taken;
    if (st.block_end == kNoEnd || st.block_end < taken || st.block_end - taken >= v.count) return kZstdNoPoint;
    auto at = static_cast<uint32_t>(st.block_end - taken);
    return zstd_chain_holds(v, at, st.frame, budget) ? at : kZstdNoPoint;
}

// Inside the frame damage was met in: the first block along a chain of
// block headers reaching the frame's end that decodes with the window before
// it lost. Its bytes are unpacked already; the blocks after it follow. A
// point found by searching may lie inside the damaged block, its chain
// joining the real one further on: what comes from it is unknown until a
// block whose coded parts decode vouches for it.
bool resume_in_frame(Run& run, ZstdState& st, const ZstdBytes& v, ResumePoint& r) {
    if (!st.frame_known || st.frame.window > kGuessWindowMax) return false;
    SearchBudget budget;
    uint32_t at = declared_point(run, st, v, budget);
    bool vouched = at != kZstdNoPoint;
    if (!vouched) at = find_zstd_chain(v, 0, 2 * (st.frame.block_max + 3), st.frame, budget);
    if (!st.lost) st.lost = std::make_unique<LostWindow>();
    for (int tries = 0; at != kZstdNoPoint && tries < kBlockTries; ++tries) {
        ZstdBlock blk;
        if (v.count - at < 3 || !read_zstd_block(v.at + at, st.frame, blk) || v.count - at < blk.length) return false;
        if (!guess_window(*st.lost, st.frame)) return false;
        bool coded = block_coded(v.at + at, blk);
        if (unpack_guessed(*st.lost, v.at + at, blk, !vouched && !coded)) {
            outer_take(run, at);
            r.resume_at = run.stream.taken;
            outer_take(run, blk.length);
            st.by_blocks = true;
            st.frame_done = blk.last;
            st.out_pos = 0;
            st.vouched = vouched || coded;
            return true;
        }
        if (blk.last) return false;
        at += blk.length;  // the chain says where the next block starts
    }
    return false;
}

// The frame's rest is lost: the next frame whose header and first blocks hold.
bool resume_at_frame(Run& run, ZstdState& st, const ZstdBytes& v, ResumePoint& r) {
    SearchBudget budget;
    uint32_t at = find_zstd_frame(v, 0, memory_cap(run), budget);
    if (at == kZstdNoPoint) return false;
    outer_take(run, at);
    r.resume_at = run.stream.taken;
    st.by_blocks = false;
    ZSTD_DCtx_reset(st.z, ZSTD_reset_session_only);
    st.wants = kFirstBytes;
    note_frame(run, st);
    return true;
}

// After damage: inside the frame where the library lets blocks decode with
// the window lost, else at the next frame. How much was lost is not known.
bool resume_zstd(Run& run, ResumePoint& r) {
    auto& st = *static_cast<ZstdState*>(run.stream.decoder);
    if (st.by_blocks) r.failed_at = st.failed_at;
    OuterView view = outer_bytes(run, kOuterReach);
    if (view.failed) return false;
    // Past the view the file is read at its own offsets, which the outer
    // ones may have drifted from.
    int64_t file = stream_start_in_file(run);
    if (file >= 0 && !st.past) st.past = std::make_unique<ZstdPastView>();
    if (!st.chains) st.chains = std::make_unique<ZstdKnownChains>();
    st.chains->origin = run.stream.taken;
    ZstdBytes v{view.at, view.count, view.count < kOuterReach, file >= 0 ? run.source : platform::kNoHandle,
                file >= 0 ? uint64_t(file) + run.stream.taken : 0, st.past.get(), st.chains.get()};
    return resume_in_frame(run, st, v, r) || resume_at_frame(run, st, v, r);
}

bool zstd_header_held(Run& run) { return static_cast<ZstdState*>(run.stream.decoder)->first_holds; }

}  // namespace

extern const Decoder kZstdDecoder{.open = open_zstd,
                                  .unpack = unpack_zstd,
                                  .resume = resume_zstd,
                                  .pass = pass_zstd,
                                  .header_held = zstd_header_held};

}  // namespace pondrel
