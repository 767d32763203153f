// bzip2, by libbz2; streams that follow one another are one stream, as
// bzip2 -d reads them.
#include <bzlib.h>

#include <cstring>

#include "streams/stream_decoder.h"

namespace pondrel {

namespace {

struct Bzip2State {
    bz_stream z{};
    bool started = false;
    ~Bzip2State() {
        if (started) BZ2_bzDecompressEnd(&z);
    }
};

bool start(Bzip2State& st) {
    std::memset(&st.z, 0, sizeof st.z);
    st.started = BZ2_bzDecompressInit(&st.z, 0, 0) == BZ_OK;
    return st.started;
}

bool open_bzip2(Run& run) {
    auto* st = new Bzip2State;
    if (!start(*st)) {
        delete st;
        return false;
    }
    adopt_state(run, st);
    return true;
}

// The header of a stream with at least one block: "BZh", the level, the
// block magic.
bool stream_follows(Run& run) {
    OuterView v = outer_bytes(run, 10);
    return !v.failed && v.count >= 10 && std::memcmp(v.at, "BZh", 3) == 0 && v.at[3] >= '1' && v.at[3] <= '9' &&
           std::memcmp(v.at + 4, "\x31\x41\x59\x26\x53\x59", 6) == 0;
}

Unpack unpack_bzip2(Run& run, unsigned char* dst, uint32_t n, uint32_t& made) {
    auto& st = *static_cast<Bzip2State*>(run.stream.decoder);
    while (made < n) {
        OuterView in = outer_bytes(run, 1);
        if (in.failed) return Unpack::read_failed;
        st.z.next_in = reinterpret_cast<char*>(const_cast<unsigned char*>(in.at));
        st.z.avail_in = in.count;
        st.z.next_out = reinterpret_cast<char*>(dst + made);
        st.z.avail_out = n - made;
        int ret = BZ2_bzDecompress(&st.z);
        outer_take(run, in.count - st.z.avail_in);
        uint32_t before = made;
        made = n - st.z.avail_out;
        if (ret == BZ_STREAM_END) {
            if (!stream_follows(run)) return Unpack::end;
            BZ2_bzDecompressEnd(&st.z);
            if (!start(st)) return Unpack::damaged;
            continue;
        }
        if (ret != BZ_OK) return Unpack::damaged;
        if (in.count == 0 && made == before) return Unpack::damaged;  // the source ended inside
    }
    return Unpack::more;
}

}  // namespace

extern const Decoder kBzip2Decoder{open_bzip2, unpack_bzip2, nullptr};

}  // namespace pondrel
