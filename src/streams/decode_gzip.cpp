// gzip, by zlib; members that follow one another are one stream, as gzip -d
// reads them.
#include <zlib.h>

#include "streams/stream_decoder.h"

namespace pondrel {

namespace {

struct GzipState {
    z_stream z{};
    ~GzipState() { inflateEnd(&z); }
};

bool open_gzip(Run& run) {
    auto* st = new GzipState;
    if (inflateInit2(&st->z, 16 + MAX_WBITS) != Z_OK) {
        delete st;
        return false;
    }
    adopt_state(run, st);
    return true;
}

Unpack unpack_gzip(Run& run, unsigned char* dst, uint32_t n, uint32_t& made) {
    z_stream& z = static_cast<GzipState*>(run.stream.decoder)->z;
    while (made < n) {
        OuterView in = outer_bytes(run, 1);
        if (in.failed) return Unpack::read_failed;
        z.next_in = const_cast<unsigned char*>(in.at);
        z.avail_in = in.count;
        z.next_out = dst + made;
        z.avail_out = n - made;
        int ret = inflate(&z, Z_NO_FLUSH);
        outer_take(run, in.count - z.avail_in);
        uint32_t before = made;
        made = n - z.avail_out;
        if (ret == Z_STREAM_END) {
            if (!outer_starts_with(run, "\x1f\x8b\x08", 3)) return Unpack::end;
            inflateReset(&z);
            continue;
        }
        if (ret != Z_OK && ret != Z_BUF_ERROR) return Unpack::damaged;
        if (in.count == 0 && made == before) return Unpack::damaged;  // the source ended inside
    }
    return Unpack::more;
}

}  // namespace

extern const Decoder kGzipDecoder{open_gzip, unpack_gzip};

}  // namespace pondrel
