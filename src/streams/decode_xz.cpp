// xz and the .lzma alone format, both by liblzma; xz streams that follow one
// another are one stream.
#include <lzma.h>

#include "streams/stream_decoder.h"

namespace pondrel {

namespace {

struct LzmaState {
    lzma_stream z = LZMA_STREAM_INIT;
    ~LzmaState() { lzma_end(&z); }
};

// A dictionary past the cap stops the decoder at the header that asks for it.
bool start_xz(lzma_stream& z, uint64_t cap) { return lzma_stream_decoder(&z, cap, 0) == LZMA_OK; }
bool start_alone(lzma_stream& z, uint64_t cap) { return lzma_alone_decoder(&z, cap) == LZMA_OK; }

bool open_with(Run& run, bool (*start)(lzma_stream&, uint64_t)) {
    auto* st = new LzmaState;
    if (!start(st->z, memory_cap(run))) {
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
        if (ret == LZMA_MEMLIMIT_ERROR) run.stream.needs = lzma_memusage(&z);
        if (ret != LZMA_OK && ret != LZMA_BUF_ERROR) return Unpack::damaged;
        if (in.count == 0 && made == before) return Unpack::damaged;  // the source ended inside
    }
    return Unpack::more;
}

bool next_xz_stream(Run& run, lzma_stream& z) {
    if (!outer_starts_with(run, "\xfd\x37\x7a\x58\x5a\x00", 6)) return false;
    lzma_end(&z);
    z = LZMA_STREAM_INIT;
    return start_xz(z, memory_cap(run));
}

// Footer: CRC32 of the next 6 bytes, backward size, the header's flags, "YZ".
bool footer_at(const unsigned char* b, const unsigned char* flags) {
    uint32_t crc = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return b[10] == 'Y' && b[11] == 'Z' && b[8] == flags[0] && b[9] == flags[1] && lzma_crc32(b + 4, 6, 0) == crc;
}

// Without unpacking, an xz stream ends at the first footer that matches its
// header; streams that follow directly are passed with it.
void pass_xz(Run& run) {
    for (;;) {
        OuterView head = outer_bytes(run, 12);
        if (head.failed || head.count < 12) return;
        unsigned char flags[2] = {head.at[6], head.at[7]};
        outer_take(run, 12);
        bool found = false;
        while (!found) {
            OuterView v = outer_bytes(run, 12);
            if (v.failed || v.count < 12) {
                outer_take(run, v.count);
                return;
            }
            uint32_t i = 0;
            while (i + 12 <= v.count && !footer_at(v.at + i, flags)) ++i;
            found = i + 12 <= v.count;
            outer_take(run, found ? i + 12 : i);
        }
        if (!outer_starts_with(run, "\xfd\x37\x7a\x58\x5a\x00", 6)) return;
    }
}

Unpack unpack_xz(Run& run, unsigned char* dst, uint32_t n, uint32_t& made) {
    return unpack_with(run, dst, n, made, next_xz_stream);
}

Unpack unpack_lzma(Run& run, unsigned char* dst, uint32_t n, uint32_t& made) {
    return unpack_with(run, dst, n, made, nullptr);
}

}  // namespace

extern const Decoder kXzDecoder{.open = open_xz, .unpack = unpack_xz, .resume = nullptr, .pass = pass_xz};
extern const Decoder kLzmaDecoder{open_lzma, unpack_lzma, nullptr};

}  // namespace pondrel
