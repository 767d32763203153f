// zstd; frames that follow one another are one stream, as zstd -d reads them.
#define ZSTD_STATIC_LINKING_ONLY  // the memory a frame header asks for
#include <zstd.h>

#include "streams/stream_decoder.h"

namespace pondrel {

namespace {

struct ZstdState {
    ZSTD_DStream* z = ZSTD_createDStream();
    ~ZstdState() { ZSTD_freeDStream(z); }
};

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

extern const Decoder kZstdDecoder{.open = open_zstd, .unpack = unpack_zstd, .resume = nullptr, .pass = pass_zstd};

}  // namespace pondrel
