// lz4: the standard frame by liblz4's frame decoder, and the legacy frame of
// the kernel's lz4 images by its block decoder. Frames that follow one
// another are one stream.
#include <lz4.h>
#include <lz4frame.h>

#include <cstring>

#include "streams/stream_decoder.h"

namespace pondrel {

namespace {

struct FrameState {
    LZ4F_dctx* z = nullptr;
    ~FrameState() { LZ4F_freeDecompressionContext(z); }
};

bool open_frame(Run& run) {
    auto* st = new FrameState;
    if (LZ4F_isError(LZ4F_createDecompressionContext(&st->z, LZ4F_VERSION))) {
        delete st;
        return false;
    }
    adopt_state(run, st);
    return true;
}

Unpack unpack_frame(Run& run, unsigned char* dst, uint32_t n, uint32_t& made) {
    LZ4F_dctx* z = static_cast<FrameState*>(run.stream.decoder)->z;
    while (made < n) {
        OuterView in = outer_bytes(run, 1);
        if (in.failed) return Unpack::read_failed;
        size_t out_size = n - made, in_size = in.count;
        size_t ret = LZ4F_decompress(z, dst + made, &out_size, in.at, &in_size, nullptr);
        outer_take(run, static_cast<uint32_t>(in_size));
        made += static_cast<uint32_t>(out_size);
        if (LZ4F_isError(ret)) return Unpack::damaged;
        if (ret == 0) {
            if (!outer_starts_with(run, "\x04\x22\x4d\x18", 4)) return Unpack::end;
            continue;
        }
        if (in.count == 0 && out_size == 0) return Unpack::damaged;  // the source ended inside
    }
    return Unpack::more;
}

// The legacy frame: its magic, then blocks of a 32-bit little-endian
// compressed size and data, each unpacking to 8 MiB but the last. It has no
// end mark: a size of 0 or one too large for a block ends it, as the lz4
// tool and the kernel read it.
inline constexpr uint32_t kLegacyBlock = 8u << 20;
inline constexpr uint32_t kLegacyMagic = 0x184c2102;

// On trial only as much of a block is unpacked as a signature needs.
inline constexpr int kTrialBytes = 6;

struct LegacyState {
    unsigned char* out = new unsigned char[kLegacyBlock];
    uint32_t out_pos = 0;
    uint32_t out_len = 0;
    bool partial = false;  // `out` holds a trial's part of the next block, not yet taken
    ~LegacyState() { delete[] out; }
};

bool open_legacy(Run& run) {
    auto* st = new LegacyState;
    adopt_state(run, st);
    outer_take(run, 4);  // the magic, checked by the scan
    return true;
}

uint32_t le32(const unsigned char* b) {
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// Unpacks the next block into the state's buffer; `end` when none follows.
Unpack next_legacy_block(Run& run, LegacyState& st) {
    uint32_t handed = st.partial ? st.out_len : 0;  // of the block, by a trial
    for (;;) {
        OuterView v = outer_bytes(run, 4);
        if (v.failed) return Unpack::read_failed;
        if (v.count < 4) return Unpack::end;
        uint32_t size = le32(v.at);
        if (size == kLegacyMagic) {
            outer_take(run, 4);
            continue;
        }
        if (size == 0 || size > static_cast<uint32_t>(LZ4_compressBound(kLegacyBlock))) return Unpack::end;
        v = outer_bytes(run, 4 + size);
        if (v.failed) return Unpack::read_failed;
        if (v.count < 4 + size) {
            outer_take(run, v.count);  // the source ended inside
            return Unpack::damaged;
        }
        const char* src = reinterpret_cast<const char*>(v.at + 4);
        char* out = reinterpret_cast<char*>(st.out);
        bool trial = run.stream.outer.keep_all && !st.partial;
        int got = trial ? LZ4_decompress_safe_partial(src, out, static_cast<int>(size), kTrialBytes,
                                                      static_cast<int>(kLegacyBlock))
                        : LZ4_decompress_safe(src, out, static_cast<int>(size), static_cast<int>(kLegacyBlock));
        if (got < 0) {
            outer_take(run, 4 + size);
            return Unpack::damaged;
        }
        // A block cut short for the trial is unpacked whole once the stream is taken.
        st.partial = trial && got == kTrialBytes;
        if (!st.partial) outer_take(run, 4 + size);
        st.out_pos = handed;
        st.out_len = static_cast<uint32_t>(got);
        return Unpack::more;
    }
}

Unpack unpack_legacy(Run& run, unsigned char* dst, uint32_t n, uint32_t& made) {
    return hand_out_blocks(run, *static_cast<LegacyState*>(run.stream.decoder), dst, n, made, next_legacy_block);
}

}  // namespace

extern const Decoder kLz4Decoder{open_frame, unpack_frame};
extern const Decoder kLz4LegacyDecoder{open_legacy, unpack_legacy};

}  // namespace pondrel
