#include "streams/zstd_lost_window.h"

#define ZSTD_STATIC_LINKING_ONLY  // the block layer of the library
#include <zdict.h>
#include <zstd.h>

#include <cstdlib>
#include <cstring>

namespace pondrel {

GuessedDecoder::~GuessedDecoder() { ZSTD_freeDCtx(d); }


namespace {

// A dictionary of `window` bytes of `fill`, its tables made from samples
// drawn with `seed`, its recent offsets the farthest into the window.
uint64_t make_guess(std::unique_ptr<unsigned char[]>& dict, uint64_t window, unsigned char fill, uint32_t seed) {
    std::unique_ptr<unsigned char[]> content(new (std::nothrow) unsigned char[window]);
    if (!content) return 0;
    std::memset(content.get(), fill, window);
    constexpr unsigned kSamples = 64, kSampleSize = 512;
    static unsigned char samples[kSamples * kSampleSize];
    size_t sizes[kSamples];
    uint32_t x = seed;
    for (unsigned i = 0; i < kSamples * kSampleSize; ++i) {
        x = x * 1103515245u + 12345u;
        samples[i] = static_cast<unsigned char>(seed & 1 ? x >> 24 : 'a' + (x >> 16) % (4 + i % 7));
    }
    for (size_t& s : sizes) s = kSampleSize;
    const uint64_t room = window + (64u << 10);
    dict.reset(new (std::nothrow) unsigned char[room]);
    if (!dict) return 0;
    ZDICT_params_t params{};
    size_t n = ZDICT_finalizeDictionary(dict.get(), room, content.get(), window, samples, sizes, kSamples, params);
    if (ZDICT_isError(n)) return 0;
    // The three recent offsets stand just before the content.
    unsigned char* reps = dict.get() + n - window - 12;
    for (uint32_t i = 0; i < 3; ++i) {
        auto rep = static_cast<uint32_t>(window - i);
        for (uint32_t k = 0; k < 4; ++k) reps[4 * i + k] = static_cast<unsigned char>(rep >> 8 * k);
    }
    return n;
}

bool begin_guess(GuessedDecoder& g, const unsigned char* guess, uint64_t guess_size, uint64_t window) {
    if (!g.d) g.d = ZSTD_createDCtx();
    if (!g.d) return false;
    uint64_t half = window + kZstdBlockMax;
    if (g.half != half) {
        g.halves.reset(new (std::nothrow) unsigned char[2 * half]);
        if (!g.halves) return false;
        g.half = half;
    }
    g.cur = 0;
    g.used = 0;
    return !ZSTD_isError(ZSTD_decompressBegin_usingDict(g.d, guess, guess_size));
}

// One block into the decoder's history: when the half in use has no room for
// a block, the other takes over, this one staying the history it reaches.
bool unpack_into(GuessedDecoder& g, const unsigned char* b, const ZstdBlock& blk, uint32_t& len) {
    if (g.half - g.used < kZstdBlockMax) {
        g.cur ^= 1;
        g.used = 0;
    }
    unsigned char* dst = g.halves.get() + g.cur * g.half + g.used;
    const unsigned char* data = b + 3;
    size_t got = blk.size;
    if (blk.type == 0) {
        std::memcpy(dst, data, blk.size);
    } else if (blk.type == 1) {
        std::memset(dst, data[0], blk.size);
    } else {
        got = ZSTD_decompressBlock(g.d, dst, kZstdBlockMax, data, blk.size);
        if (ZSTD_isError(got)) return false;
    }
    if (blk.type != 2) ZSTD_insertBlock(g.d, dst, got);
    g.out = dst;
    g.used += got;
    len = static_cast<uint32_t>(got);
    return true;
}

}  // namespace

bool guess_window(LostWindow& w, const ZstdFrame& f) {
    if (w.window != f.window) {
        w.window = 0;
        w.guess_a_size = make_guess(w.guess_a, f.window, 0x00, 2);
        w.guess_b_size = make_guess(w.guess_b, f.window, 0xff, 3);
        if (w.guess_a_size == 0 || w.guess_b_size == 0) return false;
        w.window = f.window;
    }
    w.twin = true;
    w.tables = {};
    w.made = 0;
    w.alike_from = 0;
    w.out_len = 0;
    return begin_guess(w.a, w.guess_a.get(), w.guess_a_size, w.window) &&
           begin_guess(w.b, w.guess_b.get(), w.guess_b_size, w.window);
}

bool unpack_guessed(LostWindow& w, const unsigned char* b, const ZstdBlock& blk, bool unknown) {
    uint32_t len = 0, len_b = 0;
    if (blk.type == 2 && !zstd_tables_known(b + 3, blk.size, w.tables)) return false;
    if (unknown && !w.twin) return false;  // only the second decoder can tell its bytes apart
    if (!unpack_into(w.a, b, blk, len)) return false;
    if (w.twin && (!unpack_into(w.b, b, blk, len_b) || len_b != len)) return false;
    // The second decoder's history holds other bytes there, so every byte
    // taken from them differs too.
    if (unknown)
        for (uint32_t i = 0; i < len; ++i) w.b.out[i] ^= 0xff;
    w.out_len = len;
    w.compared = w.twin;
    if (w.twin) {
        for (uint32_t i = len; i-- > 0;)
            if (w.a.out[i] != w.b.out[i]) {
                w.alike_from = w.made + i + 1;
                break;
            }
    }
    w.made += len;
    // What comes next can reach a window back at most: past the guess, and
    // past every byte that differed, the second decoder has nothing to add.
    if (w.twin && w.made >= w.window && w.made - w.alike_from >= w.window) w.twin = false;
    return true;
}

uint32_t run_of(const LostWindow& w, uint32_t from, bool& known) {
    if (!w.compared) {
        known = true;
        return w.out_len - from;
    }
    known = w.a.out[from] == w.b.out[from];
    uint32_t i = from + 1;
    while (i < w.out_len && (w.a.out[i] == w.b.out[i]) == known) ++i;
    return i - from;
}

}  // namespace pondrel
