#include "streams/bzip2_frontier.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "streams/bzip2_blocks.h"

namespace pondrel {

namespace {

// Selectors are counted in 15 bits, and a run of 6 or more 1 bits refuses
// the block, so a walk that holds spans at most this many bits.
inline constexpr uint64_t kMostWalkBits = 6ull * (1u << 15) + 64;
inline constexpr uint64_t kMostWalkWords = kMostWalkBits / 64 + 2;
// How far each step of a walk looks for either of its ends.
inline constexpr uint64_t kStretchBits = 4096;

void start_over(Bzip2Frontier& f, const unsigned char* at, uint64_t end) {
    f.origin = at;
    f.end = end;
    f.first_word = 0;
    f.filled = 0;
    f.zeros[0] = 0;
    // Nothing known: no bit lies in [from, at].
    std::fill(std::begin(f.run_from), std::end(f.run_from), 1);
    std::fill(std::begin(f.run_at), std::end(f.run_at), 0);
    std::fill(std::begin(f.run_found), std::end(f.run_found), false);
}

// Bits [64 w, 64 w + 64) of the span, 0 past its end.
uint64_t word_at(const Bzip2Frontier& f, uint64_t w) {
    if (w * 64 + 64 <= f.end) {
        uint64_t word;
        std::memcpy(&word, f.origin + w * 8, 8);
        return __builtin_bswap64(word);
    }
    BitsUpTo b{f.origin, f.end, w * 64};
    uint64_t high = b.next_bits(32);
    b.bit += 32;
    return high << 32 | b.next_bits(32);
}

// The 1 bits of a word in a few operations, as bits_set16 counts them.
uint32_t bits_set64(uint64_t x) {
    x -= (x >> 1) & 0x5555555555555555ull;
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0full;
    return static_cast<uint32_t>((x * 0x0101010101010101ull) >> 56);
}

uint32_t bits_in_word(const Bzip2Frontier& f, uint64_t w) {
    return f.end <= w * 64 ? 0 : static_cast<uint32_t>(std::min<uint64_t>(64, f.end - w * 64));
}

// Counts the 0 bits of the words from the last counted on, through `last`
// (which lies within reach) or until more than `zeros` are counted.
void count_to(Bzip2Frontier& f, uint64_t last, uint64_t zeros) {
    for (uint64_t w = f.first_word + f.filled; w <= last && f.zeros[f.filled] <= zeros; ++w, ++f.filled)
        f.zeros[f.filled + 1] = f.zeros[f.filled] + bits_in_word(f, w) - bits_set64(word_at(f, w));
}

// Looks for a run of `t` 1 bits all at hand starting from bit `q` on, 56
// bits at once shifted onto each other, until one starts before `upto`.
// Returns where it starts, or a bit before which none starts (the end when
// none does at all).
uint64_t find_run(const Bzip2Frontier& f, uint64_t q, uint64_t upto, uint32_t t, bool& found) {
    for (; q + t <= f.end && q < upto; q += 57 - t) {
        BitsUpTo b{f.origin, f.end, q};
        uint64_t x = b.next_bits(56) << 8, m = x;
        for (uint32_t k = 1; k < t; ++k) m &= x << k;
        if (m != 0) {
            found = true;
            return q + static_cast<uint64_t>(std::countl_zero(m));
        }
    }
    found = false;
    return q + t <= f.end ? q : f.end;
}

// The first run of `t` 1 bits from `from` on, looked for up to `upto`: no
// run starts before the one found from an earlier bit, nor before where an
// earlier search stopped, so both hold for every later bit up to there.
uint64_t next_run(Bzip2Frontier& f, uint64_t from, uint64_t upto, uint32_t t, bool& found) {
    if (f.run_from[t] > from || from > f.run_at[t]) {
        f.run_from[t] = f.run_at[t] = from;
        f.run_found[t] = false;
    }
    if (!f.run_found[t] && f.run_at[t] < upto && f.run_at[t] < f.end) {
        bool now = false;
        f.run_at[t] = find_run(f, f.run_at[t], upto, t, now);
        f.run_found[t] = now;
    }
    found = f.run_found[t];
    return f.run_at[t];
}

// The bit of the `k`-th (from 0) 0 bit of `x`, whose first `valid` bits count.
uint32_t kth_zero(uint64_t x, uint32_t valid, uint64_t k) {
    uint64_t z = ~x & (valid >= 64 ? ~0ull : ~(~0ull >> valid));
    for (; k > 0; --k) z &= ~(1ull << (63 - std::countl_zero(z)));
    return static_cast<uint32_t>(std::countl_zero(z));
}

// The bit `count` selectors from `s` end on, counting 0 bits a word at a
// time; `stop` when none ends before it.
uint64_t selectors_end(Bzip2Frontier& f, uint64_t s, uint32_t count, uint64_t stop) {
    uint64_t w = s / 64;
    if (w < f.first_word || w + kMostWalkWords > f.first_word + Bzip2Frontier::kWords) {
        f.first_word = w;
        f.filled = 0;
    }
    count_to(f, w, ~0ull);
    auto into = static_cast<uint32_t>(s % 64);
    uint64_t before = into == 0 ? 0 : into - bits_set64(word_at(f, w) >> (64 - into));
    uint64_t last = f.zeros[w - f.first_word] + before + count - 1;
    count_to(f, (stop - 1) / 64, last);
    const uint32_t* zeros = f.zeros;
    auto j = static_cast<uint64_t>(std::upper_bound(zeros, zeros + f.filled + 1, last) - zeros);
    if (j > f.filled) return stop;
    uint64_t in = f.first_word + j - 1;
    return std::min(stop, in * 64 + kth_zero(word_at(f, in), bits_in_word(f, in), last - f.zeros[j - 1]));
}

}  // namespace

SelectorsEnd walk_selectors(Bzip2Frontier& f, const unsigned char* at, uint64_t end, uint64_t& bit, uint32_t count,
                            uint32_t tables) {
    auto here = reinterpret_cast<uintptr_t>(at), origin = reinterpret_cast<uintptr_t>(f.origin);
    if (f.origin == nullptr || here < origin || (here - origin) * 8 + end != f.end) start_over(f, at, end);
    uint64_t off = (reinterpret_cast<uintptr_t>(at) - reinterpret_cast<uintptr_t>(f.origin)) * 8;
    uint64_t s = off + bit;
    // The walk refuses at the first run of `tables` 1 bits that starts
    // before the 0 bit its last selector ends on. Both are looked for a
    // stretch at a time, so a walk costs what the walk a bit at a time reads.
    uint64_t stop = std::min({f.end, s + kMostWalkBits, s + uint64_t{6} * count + 64});
    for (uint64_t reach = s;;) {
        reach = std::min(stop, reach + kStretchBits);
        bool found = false;
        uint64_t run = next_run(f, s, reach, tables, found);
        uint64_t limit = found ? std::min(run, stop) : reach;
        uint64_t last = s < limit ? selectors_end(f, s, count, limit) : limit;
        if (last < limit) {
            bit = last + 1 - off;
            return SelectorsEnd::walked;
        }
        if (found) {
            bit = run + tables - off;
            return SelectorsEnd::refused;
        }
        if (reach == stop) return SelectorsEnd::ran_out;
    }
}

}  // namespace pondrel
