// zstd; frames that follow one another are one stream, as zstd -d reads them.
#include <zstd.h>

#include "streams/stream_decoder.h"

namespace pondrel {

namespace {

// 128 MiB, what --long asks for at most; a frame wanting more is damage.
inline constexpr int kWindowLogMax = 27;

struct ZstdState {
    ZSTD_DStream* z = ZSTD_createDStream();
    ~ZstdState() { ZSTD_freeDStream(z); }
};

bool open_zstd(Run& run) {
    auto* st = new ZstdState;
    if (!st->z || ZSTD_isError(ZSTD_DCtx_setParameter(st->z, ZSTD_d_windowLogMax, kWindowLogMax))) {
        delete st;
        return false;
    }
    adopt_state(run, st);
    return true;
}

// A frame of data or a skippable one.
bool frame_follows(Run& run) {
    OuterView v = outer_bytes(run, 4);
    if (v.failed || v.count < 4) return false;
    if (v.at[0] == 0x28 && v.at[1] == 0xb5 && v.at[2] == 0x2f && v.at[3] == 0xfd) return true;
    return (v.at[0] & 0xf0) == 0x50 && v.at[1] == 0x2a && v.at[2] == 0x4d && v.at[3] == 0x18;
}

Unpack unpack_zstd(Run& run, unsigned char* dst, uint32_t n, uint32_t& made) {
    ZSTD_DStream* z = static_cast<ZstdState*>(run.stream.decoder)->z;
    while (made < n) {
        OuterView in = outer_bytes(run, 1);
        if (in.failed) return Unpack::read_failed;
        ZSTD_inBuffer src{in.at, in.count, 0};
        ZSTD_outBuffer out{dst, n, made};
        size_t ret = ZSTD_decompressStream(z, &out, &src);
        outer_take(run, static_cast<uint32_t>(src.pos));
        uint32_t before = made;
        made = static_cast<uint32_t>(out.pos);
        if (ZSTD_isError(ret)) return Unpack::damaged;
        if (ret == 0) {
            if (!frame_follows(run)) return Unpack::end;
            continue;
        }
        if (in.count == 0 && made == before) return Unpack::damaged;  // the source ended inside
    }
    return Unpack::more;
}

}  // namespace

extern const Decoder kZstdDecoder{open_zstd, unpack_zstd, nullptr};

}  // namespace pondrel
