// xz and the .lzma alone format, both by liblzma; xz streams that follow one
// another are one stream.
#include <lzma.h>

#include "streams/stream_decoder.h"

namespace pondrel {

namespace {

// What a dictionary may cost; a stream asking for more is damage.
inline constexpr uint64_t kMemoryCap = 256ull << 20;

struct LzmaState {
    lzma_stream z = LZMA_STREAM_INIT;
    ~LzmaState() { lzma_end(&z); }
};

bool start_xz(lzma_stream& z) { return lzma_stream_decoder(&z, kMemoryCap, 0) == LZMA_OK; }
bool start_alone(lzma_stream& z) { return lzma_alone_decoder(&z, kMemoryCap) == LZMA_OK; }

bool open_with(Run& run, bool (*start)(lzma_stream&)) {
    auto* st = new LzmaState;
    if (!start(st->z)) {
        delete st;
        return false;
    }
    adopt_state(run, st);
    return true;
}

bool open_xz(Run& run) { return open_with(run, start_xz); }
bool open_lzma(Run& run) { return open_with(run, start_alone); }

// `again` starts the next member when one follows, or is null.
Unpack unpack_with(Run& run, unsigned char* dst, uint32_t n, uint32_t& made, bool (*again)(Run&, lzma_stream&)) {
    lzma_stream& z = static_cast<LzmaState*>(run.stream.decoder)->z;
    while (made < n) {
        OuterView in = outer_bytes(run, 1);
        if (in.failed) return Unpack::read_failed;
        z.next_in = in.at;
        z.avail_in = in.count;
        z.next_out = dst + made;
        z.avail_out = n - made;
        lzma_ret ret = lzma_code(&z, LZMA_RUN);
        outer_take(run, static_cast<uint32_t>(in.count - z.avail_in));
        uint32_t before = made;
        made = static_cast<uint32_t>(n - z.avail_out);
        if (ret == LZMA_STREAM_END) {
            if (!again || !again(run, z)) return Unpack::end;
            continue;
        }
        if (ret != LZMA_OK && ret != LZMA_BUF_ERROR) return Unpack::damaged;
        if (in.count == 0 && made == before) return Unpack::damaged;  // the source ended inside
    }
    return Unpack::more;
}

bool next_xz_stream(Run& run, lzma_stream& z) {
    if (!outer_starts_with(run, "\xfd\x37\x7a\x58\x5a\x00", 6)) return false;
    lzma_end(&z);
    z = LZMA_STREAM_INIT;
    return start_xz(z);
}

Unpack unpack_xz(Run& run, unsigned char* dst, uint32_t n, uint32_t& made) {
    return unpack_with(run, dst, n, made, next_xz_stream);
}

Unpack unpack_lzma(Run& run, unsigned char* dst, uint32_t n, uint32_t& made) {
    return unpack_with(run, dst, n, made, nullptr);
}

}  // namespace

extern const Decoder kXzDecoder{open_xz, unpack_xz, nullptr};
extern const Decoder kLzmaDecoder{open_lzma, unpack_lzma, nullptr};

}  // namespace pondrel
