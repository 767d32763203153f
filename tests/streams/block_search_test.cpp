// Where lz4 legacy and lzop streams decode again after damage: the searches
// find the next real block and nothing that only looks like one.
#include <gtest/gtest.h>
#include <lz4.h>

#include <random>
#include <string>
#include <vector>

#include "streams/lz4_block_walk.h"
#include "streams/lz4_resume.h"
#include "streams/lzop_block.h"
#include "support/packed_bytes.h"

using namespace pondrel;
using namespace testing_support;

namespace {

// The pointer stays good only while the string lives unchanged, so callers pass named strings or
// case members, not temporaries.
const unsigned char* u(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }
uint32_t n32(const std::string& s) { return static_cast<uint32_t>(s.size()); }

// The same seed gives the same bytes on every run, so a search that wrongly takes something from
// noise fails again each time.
std::string noise(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string out(n, '\0');
    for (char& c : out) c = static_cast<char>(rng());
    return out;
}

// LZ4_compressBound leaves room for the worst case. LZ4_compress_default returns 0 on failure,
// which gives an empty string here.
std::string lz4_block(const std::string& in) {
    std::string out(LZ4_compressBound(static_cast<int>(in.size())), '\0');
    int n = LZ4_compress_default(in.data(), out.data(), static_cast<int>(in.size()), static_cast<int>(out.size()));
    out.resize(n > 0 ? n : 0);
    return out;
}

TEST(Lz4BlockWalk, TellsBlocksFromBytesThatAreNone) {
    const std::string text = varied_lines(100000, 3);
    const std::string block = lz4_block(text);
    struct Case {
        const char* label;
        std::string bytes;
        uint32_t most;
        bool valid;
        uint32_t unpacked;
    };
    // The token's high half counts literals, its low half the match length less 4. So 0x14 takes 1
    // literal, copies 8 bytes from offset 1, and the closing token 0x10 adds 1 more: 10 in all.
    // The literals are split after a hex escape, as "\x14a" would read as one escape, and lengths
    // are given because of the NULs inside.
    const Case cases[] = {
        {"a real block", block, 1u << 20, true, n32(text)},
        {"cut by a byte", block.substr(0, block.size() - 1), 1u << 20, false, 0},
        {"one byte more", block + "x", 1u << 20, false, 0},
        {"unpacking to more than allowed", block, n32(text) - 1, false, 0},
        {"literals alone", std::string("\x30" "abc", 4), 16, true, 3},
        {"a match before the block's start", std::string("\x11" "a\x02\x00\x10", 5), 64, false, 0},
        {"a match at offset 0", std::string("\x11" "a\x00\x00\x10", 5), 64, false, 0},
        {"a match, then the last literals", std::string("\x14" "a\x01\x00\x10" "b", 6), 64, true, 10},
        {"a long literal run cut off", std::string("\xf0\xff\xff", 3), 1u << 20, false, 0},
        {"empty", "", 16, false, 0},
    };
    // A refused block must report 0 unpacked bytes, and the walk may not count more input than it
    // was given, even where a length runs past the end.
    for (const Case& c : cases) {
        Lz4Walk w = walk_lz4_block(u(c.bytes), n32(c.bytes), c.most);
        EXPECT_EQ(w.valid, c.valid) << c.label;
        EXPECT_EQ(w.unpacked, c.unpacked) << c.label;
        EXPECT_LE(w.walked, n32(c.bytes)) << c.label;
    }
}

// Both streams are packed once for the suite and shared, so a test damages a copy. A pointer stays
// null when its tool is not installed, and the test that needs it skips.
class BlockSearch : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Three full 8 MiB blocks and 5000 bytes more, so the stream has a short last block to
        // look for.
        if (have_tool("lz4")) legacy_ = new std::string(packed_by("lz4 -l -9 -q -c", varied_lines((8u << 20) * 3 + 5000, 9)));
        if (have_tool("lzop")) lzop_ = new std::string(packed_by("lzop -c", varied_lines((256u << 10) * 5 + 777, 4)));
    }
    static void TearDownTestSuite() {
        delete legacy_;
        delete lzop_;
    }
    static std::string* legacy_;
    static std::string* lzop_;
};
std::string* BlockSearch::legacy_ = nullptr;
std::string* BlockSearch::lzop_ = nullptr;

TEST_F(BlockSearch, Lz4LegacyFindsTheNextBlockAndOnlyThat) {
    if (!legacy_) GTEST_SKIP() << "lz4 is not installed";
    const std::string& s = *legacy_;
    std::vector<size_t> at = lz4_legacy_blocks(s);
    ASSERT_EQ(at.size(), 5u);  // three of 8 MiB, a short last one, the end
    std::string bad_size = s;
    bad_size[at[1]] = 5;  // the second block's size word no longer tells where the third starts
    // The search for this one starts past the last real block's size word, leaving the added word,
    // which claims 5 bytes and has noise behind it, as the tempting candidate.
    std::string short_then_block = s.substr(0, at[4]) + std::string("\x05\x00\x00\x00", 4) + noise(64, 1);
    const SearchCase cases[] = {
        {"from the first block's data", s, at[0] + 4, uint32_t(at[1])},
        {"from a damaged size word", bad_size, at[1] + 4, uint32_t(at[2])},
        {"the short last block, the stream's end after it", s, at[2] + 4, uint32_t(at[3])},
        {"a short block with another size word after it", short_then_block, at[3] + 1, kNoPoint},
        {"past the last block", s, at[3] + 1, kNoPoint},
    };
    for (const SearchCase& c : cases) {
        // A fresh budget for each case keeps one search's spending out of the next.
        SearchBudget budget;
        EXPECT_EQ(find_legacy_block(u(c.bytes), n32(c.bytes), uint32_t(c.from), true, budget), c.want) << c.label;
    }
}

// Junk with the shape of a block's start: a size word that fits, bytes after it.
TEST_F(BlockSearch, Lz4LegacyTakesNothingFromJunk) {
    std::string junk = noise(1 << 20, 5);
    // Each word reads as 4096, little-endian. From the one at 4096 the claimed block would end at
    // 8196, 4 bytes past the next planted word, so the words do not chain.
    for (size_t i = 0; i + 8 < junk.size(); i += 4096) junk.replace(i, 4, std::string("\x00\x10\x00\x00", 4));
    SearchBudget budget;
    EXPECT_EQ(find_legacy_block(u(junk), n32(junk), 0, true, budget), kNoPoint);
}

TEST_F(BlockSearch, LzopFindsTheNextBlockWhoseSumsHold) {
    if (!lzop_) GTEST_SKIP() << "lzop is not installed";
    const std::string& s = *lzop_;
    std::vector<size_t> at = lzop_blocks(s, lzop_header_size("lzop -c"));
    ASSERT_EQ(at.size(), 7u);  // five of 256 KiB, a short last one, the end
    // The header's flags say which checksums the blocks carry, and so how long each block's header
    // is.
    const uint32_t flags = be32_at(s, 17);
    std::string bad_sum = s;
    // Bytes 0 to 7 hold the two sizes and stay intact, so the block still looks right until its
    // sum is compared.
    bad_sum[at[2] + 8] ^= 1;  // the third block's sum no longer holds
    // The searches get this as a bare pointer, so it must outlive them all.
    std::vector<unsigned char> scratch(kLzopMaxBlock);
    struct Case {
        const char* label;
        const std::string& bytes;
        size_t from;
        uint32_t block_size;
        uint32_t want;
    };
    const uint32_t kBlock = 256u << 10;
    // A block size of 0 means not yet known and must lead to the same block. Starting one byte
    // past a block's start rules that block out, so the answer has to be a later one.
    const Case cases[] = {
        {"just past a block's start", s, at[0] + 1, kBlock, uint32_t(at[1])},
        {"the block size not yet known", s, at[0] + 1, 0, uint32_t(at[1])},
        {"past a block whose sum fails", bad_sum, at[1] + 1, kBlock, uint32_t(at[3])},
        {"the short last block, the end mark after it", s, at[4] + 1, kBlock, uint32_t(at[5])},
        {"past the last block", s, at[5] + 1, kBlock, kLzopNoBlock},
    };
    for (const Case& c : cases) {
        SearchBudget budget;
        LzopSearch search{flags, c.block_size, scratch.data()};
        EXPECT_EQ(find_lzop_block(u(c.bytes), n32(c.bytes), uint32_t(c.from), search, budget), c.want) << c.label;
    }
    // Junk whose words read as a block of the stream's size.
    std::string junk = noise(1 << 20, 6);
    // Big-endian, the words say 262144 bytes unpacked, just kBlock, and 256 packed. Both sizes are
    // believable, so the search has to refuse the noise behind them by more than the sizes.
    for (size_t i = 0; i + 16 < junk.size(); i += 4096) junk.replace(i, 8, std::string("\x00\x04\x00\x00\x00\x01\x00\x00", 8));
    SearchBudget budget;
    LzopSearch search{flags, kBlock, scratch.data()};
    EXPECT_EQ(find_lzop_block(u(junk), n32(junk), 0, search, budget), kLzopNoBlock);
}

}  // namespace
