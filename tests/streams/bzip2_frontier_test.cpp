// bzip2's selector walk a word at a time, shared by the candidates a scan
// meets in order, against the walk a bit at a time.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "streams/bzip2_blocks.h"
#include "streams/bzip2_frontier.h"
#include "one_bit_reader.h"

using namespace pondrel;
using namespace testing_support;

namespace {

// Bit strings that stress the walk: random, sparse and dense in 1 bits,
// runs of 1 bits of every length up to past the most tables, and the junk
// of stream magics with a short filler that made the walk slow.
std::vector<unsigned char> bit_string(int kind, size_t n, std::mt19937& rng) {
    std::vector<unsigned char> b(n);
    std::uniform_int_distribution<int> byte(0, 255), filler(0, 5), run(1, 7), gap(1, 3);
    if (kind == 0) {
        for (auto& c : b) c = static_cast<unsigned char>(byte(rng));
    } else if (kind == 1 || kind == 2) {
        // 1 bits with odds of 1 in 16, or 15 in 16.
        for (auto& c : b) {
            unsigned v = 0;
            for (int k = 0; k < 8; ++k) v = v << 1 | ((byte(rng) < 16) != (kind == 2));
            c = static_cast<unsigned char>(v);
        }
    } else if (kind == 3) {
        std::fill(b.begin(), b.end(), 0);
        for (uint64_t bit = 0; bit < n * 8;) {
            int ones = run(rng);
            for (int k = 0; k < ones && bit < n * 8; ++k, ++bit) b[bit / 8] |= 0x80 >> (bit % 8);
            bit += gap(rng);
        }
    } else {
        for (size_t i = 0; i < n;) {
            const char* magic = "BZh91AY&SY";
            for (int k = 0; k < 10 && i < n; ++k) b[i++] = static_cast<unsigned char>(magic[k]);
            for (int k = 0; k < 6 && i < n; ++k) b[i++] = static_cast<unsigned char>(filler(rng));
        }
    }
    return b;
}

struct Walked {
    SelectorsEnd end;
    uint64_t bit;
    bool operator==(const Walked&) const = default;
};

Walked plain_walk(const std::vector<unsigned char>& b, uint64_t end, uint64_t from, uint32_t count,
                  uint32_t tables) {
    OneAtATime bits{b.data(), end, from};
    SelectorsEnd e = walk_selectors_plain(bits, count, tables);
    return {e, e == SelectorsEnd::ran_out ? 0 : bits.bit};
}

Walked word_walk(Bzip2Frontier& f, const std::vector<unsigned char>& b, uint64_t skip, uint64_t end,
                 uint64_t from, uint32_t count, uint32_t tables) {
    // The bytes from `skip` on, as a scan hands them to each candidate.
    uint64_t bit = from - skip * 8;
    SelectorsEnd e = walk_selectors(f, b.data() + skip, end - skip * 8, bit, count, tables);
    return {e, e == SelectorsEnd::ran_out ? 0 : bit + skip * 8};
}

}  // namespace

// Candidates in order share one frontier, and each alone walks with a new
// one: both stop where the walk a bit at a time stops, for the same reason,
// whatever the selectors, the tables and where the bits end.
TEST(Bzip2Frontier, WalkStopsWhereTheBitByBitWalkStops) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<uint32_t> tables(2, 6), step(1, 1u << 20), small(1, 40), large(1, 32767);
    std::uniform_int_distribution<int> odds(0, 3);
    int counted[3] = {};
    for (int kind = 0; kind < 5; ++kind) {
        for (uint64_t size : {uint64_t(50), uint64_t(9000), uint64_t(300000)}) {
            std::vector<unsigned char> b = bit_string(kind, size, rng);
            // Bits that end inside a byte, as a stretch's do.
            uint64_t end = size * 8 - (size % 5);
            auto shared = std::make_unique<Bzip2Frontier>();
            uint64_t candidates = size > 9000 ? 400 : 60, apart = size * 8 / candidates;
            for (uint64_t from = 3, i = 0; i < candidates && from < end + 20;
                 ++i, from += 1 + step(rng) % apart + odds(rng)) {
                uint32_t count = odds(rng) == 0 ? large(rng) : small(rng), t = tables(rng);
                Walked want = plain_walk(b, end, from, count, t);
                uint64_t skip = from / 8 - std::min<uint64_t>(from / 8, 2);
                EXPECT_EQ(word_walk(*shared, b, skip, end, from, count, t), want)
                    << "kind " << kind << " size " << size << " from " << from << " count " << count << " tables " << t;
                auto own = std::make_unique<Bzip2Frontier>();
                EXPECT_EQ(word_walk(*own, b, 0, end, from, count, t), want);
                ++counted[static_cast<int>(want.end)];
            }
        }
    }
    // Each way a walk ends was met.
    for (int n : counted) EXPECT_GT(n, 10) << counted[0] << " " << counted[1] << " " << counted[2];
}

// The whole header check with a frontier shared along junk of stream magics
// gives what it gives a bit at a time, and where it refuses.
TEST(Bzip2Frontier, HeaderCheckAlongMagicsMatchesTheBitByBitCheck) {
    std::mt19937 rng(11);
    std::vector<unsigned char> b = bit_string(4, 60000, rng);
    auto shared = std::make_unique<Bzip2Frontier>();
    int holds = 0, refused = 0;
    for (size_t at = 0; at + 10 <= b.size(); at += 16) {
        uint64_t end = (b.size() - at) * 8;
        BitsUpTo word{b.data() + at, end, 10 * 8 + 32 + 1};
        OneAtATime slow{b.data() + at, end, 10 * 8 + 32 + 1};
        bool want = bzip2_head_holds(slow, 9);
        ASSERT_EQ(bzip2_head_holds(word, 9, shared.get()), want) << "at " << at;
        if (!want) {
            EXPECT_EQ(word.bit, slow.bit) << "at " << at;
        }
        EXPECT_EQ(word.ran_out, slow.ran_out) << "at " << at;
        (want ? holds : refused)++;
    }
    EXPECT_GT(holds, 100);
    EXPECT_GT(refused, 100);
}
