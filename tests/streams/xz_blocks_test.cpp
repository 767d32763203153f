// xz blocks decoded apart, against liblzma decoding the whole stream on one
// thread, and where a damaged stream goes on.
#include <gtest/gtest.h>
#include <lzma.h>

#include <string>
#include <vector>

#include "streams/xz_blocks.h"
#include "packers.h"
#include "unpack_harness.h"

using namespace pondrel;
using namespace testing_support;

namespace {

// liblzma over the stream on one thread, streams right after it too, as
// the tool decoded it before: what it gives before it stops, and the input
// it took.
Reference single_thread(const std::string& stream) {
    Reference r;
    lzma_stream z = LZMA_STREAM_INIT;
    EXPECT_EQ(lzma_stream_decoder(&z, UINT64_MAX, 0), LZMA_OK);
    z.next_in = reinterpret_cast<const uint8_t*>(stream.data());
    z.avail_in = stream.size();
    std::string buf(1 << 16, '\0');
    for (;;) {
        z.next_out = reinterpret_cast<uint8_t*>(buf.data());
        z.avail_out = buf.size();
        lzma_ret ret = lzma_code(&z, LZMA_RUN);
        r.bytes.append(buf, 0, buf.size() - z.avail_out);
        if (ret == LZMA_STREAM_END) {
            if (z.avail_in >= 6 && std::memcmp(z.next_in, kXzMagic, 6) == 0) {
                const uint8_t* at = z.next_in;
                size_t left = z.avail_in;
                lzma_end(&z);
                z = LZMA_STREAM_INIT;
                EXPECT_EQ(lzma_stream_decoder(&z, UINT64_MAX, 0), LZMA_OK);
                z.next_in = at;
                z.avail_in = left;
                continue;
            }
            break;
        }
        if ((ret != LZMA_OK && ret != LZMA_BUF_ERROR) || (z.avail_in == 0 && z.avail_out == buf.size())) {
            r.damaged = true;
            break;
        }
    }
    r.taken = stream.size() - z.avail_in;
    lzma_end(&z);
    return r;
}

// The tool's decoder over intact streams: the same bytes as liblzma on one
// thread, all of the stream taken and nothing after it, whatever the pieces.
TEST(XzDecoder, IntactStreamsGiveWhatOneThreadGives) {
    std::string a = sample(700000, 1), b = sample(50000, 2);
    const std::vector<StreamCase> cases = {
        {"blocks with sizes", xz_blocks(a, 100000)},
        {"blocks, crc64", xz_blocks(a, 150000, LZMA_CHECK_CRC64)},
        {"blocks, sha256", xz_blocks(b, 20000, LZMA_CHECK_SHA256)},
        {"blocks, no check", xz_blocks(b, 20000, LZMA_CHECK_NONE)},
        {"one block without sizes", xz_one_block(a)},
        {"two streams", xz_blocks(a, 100000) + xz_one_block(b)},
        {"a stream, then junk", xz_blocks(b, 10000) + "junk after it"},
    };
    expect_as_one_thread(Packing::xz, cases, single_thread);
}

// Damage without a resume: the bytes liblzma gives on one thread, and the
// damage where it stopped.
TEST(XzDecoder, DamageIsMetWhereOneThreadMeetsIt) {
    std::string plain = sample(700000, 5);
    std::string blocks = xz_blocks(plain, 100000);
    std::vector<uint64_t> at = xz_block_offsets(blocks);
    ASSERT_GE(at.size(), 7u);
    std::string one = xz_one_block(plain);
    // A first block that comes out in several pieces.
    std::string big = xz_blocks(sample(3000000, 6), 2500000);
    std::vector<uint64_t> big_at = xz_block_offsets(big);
    ASSERT_GE(big_at.size(), 2u);
    auto flipped = [](std::string s, size_t byte) {
        s[byte] = static_cast<char>(s[byte] ^ 0x21);
        return s;
    };
    const StreamCase cases[] = {
        {"late in a first block of several pieces", flipped(big, big_at[0] + (big_at[1] - big_at[0]) * 4 / 5)},
        {"cut late in a first block of several pieces", big.substr(0, big_at[0] + (big_at[1] - big_at[0]) * 4 / 5)},
        // The first block comes out piece by piece on the stream's thread.
        {"inside the first block", flipped(blocks, (at[0] + at[1]) / 2)},
        {"the first block's check", flipped(blocks, at[1] - 2)},
        {"cut inside the first block", blocks.substr(0, (at[0] + at[1]) / 2)},
        {"inside the third block", flipped(blocks, (at[2] + at[3]) / 2)},
        {"the fourth block's header", flipped(blocks, at[3] + 2)},
        {"the last block's check", flipped(blocks, at.back() + (blocks.size() - at.back()) / 2)},
        {"the index", flipped(blocks, blocks.size() - 20)},
        {"the footer", flipped(blocks, blocks.size() - 6)},
        {"the stream header", flipped(blocks, 7)},
        {"cut inside the fifth block", blocks.substr(0, (at[4] + at[5]) / 2)},
        {"one block, damaged inside", flipped(one, one.size() / 2)},
        {"one block, cut", one.substr(0, one.size() / 2)},
    };
    for (const StreamCase& c : cases) {
        Reference want = single_thread(c.stream);
        Unpacked got = unpack_with_tool(Packing::xz, c.stream);
        EXPECT_TRUE(want.damaged) << c.label;
        EXPECT_EQ(got.last, Unpack::damaged) << c.label;
        EXPECT_TRUE(got.bytes == want.bytes) << c.label << ": " << got.bytes.size() << " vs " << want.bytes.size();
        EXPECT_EQ(got.failed_at, want.taken) << c.label;
    }
}

// Damage with a resume: on at the next block whose header holds, with the
// bytes the index or the header says were lost; or at the next stream.
TEST(XzDecoder, ResumesAtTheNextBlockOrStream) {
    std::string plain = sample(700000, 9), tail = sample(30000, 10);
    std::string blocks = xz_blocks(plain, 100000);
    std::vector<uint64_t> at = xz_block_offsets(blocks);
    ASSERT_GE(at.size(), 7u);
    auto flipped = [](std::string s, size_t byte) {
        s[byte] = static_cast<char>(s[byte] ^ 0x21);
        return s;
    };
    struct Case {
        const char* label;
        std::string stream;
        std::vector<uint64_t> resumed_at;
        bool lost_known;
        size_t lost_block;  // whose bytes are missing or partly made
        Unpack last;
        bool tail_after;    // the second stream's bytes follow
    } cases[] = {
        {"inside the first block", flipped(blocks, (at[0] + at[1]) / 2), {at[1]}, true, 0, Unpack::end, false},
        {"inside the third block", flipped(blocks, (at[2] + at[3]) / 2), {at[3]}, true, 2, Unpack::end, false},
        {"the fourth block's header", flipped(blocks, at[3] + 2), {at[4]}, false, 3, Unpack::end, false},
        {"the last block, another stream after", flipped(blocks, (at.back() + blocks.size() - 40) / 2) + xz_blocks(tail, 10000),
         {blocks.size() + 12}, true, at.size() - 1, Unpack::end, true},
        {"the last block, junk with a stream magic after", flipped(blocks, (at.back() + blocks.size() - 40) / 2) + std::string("junk") +
         std::string(reinterpret_cast<const char*>(kXzMagic), 6) + "not a stream header",
         {}, true, at.size() - 1, Unpack::damaged, false},
    };
    for (const Case& c : cases) {
        Unpacked got = unpack_with_tool(Packing::xz, c.stream, 65536, true);
        EXPECT_EQ(got.last, c.last) << c.label;
        ASSERT_EQ(got.resumes.size(), c.resumed_at.size()) << c.label;
        uint64_t lost = 0;
        for (size_t i = 0; i < got.resumes.size(); ++i) {
            EXPECT_EQ(got.resumes[i].resume_at, c.resumed_at[i]) << c.label;
            EXPECT_EQ(got.resumes[i].lost_known, c.lost_known) << c.label;
            EXPECT_LT(got.resumes[i].failed_at, got.resumes[i].resume_at) << c.label;
            lost += got.resumes[i].lost;
        }
        // Every block but the damaged one comes out whole, each in its place.
        uint64_t from = c.lost_block * 100000, to = std::min<uint64_t>(from + 100000, plain.size());
        std::string want_head = plain.substr(0, from);
        std::string want_tail = plain.substr(to);
        if (c.tail_after) want_tail += tail;
        ASSERT_GE(got.bytes.size(), want_head.size() + want_tail.size()) << c.label;
        EXPECT_TRUE(got.bytes.compare(0, want_head.size(), want_head) == 0) << c.label;
        EXPECT_TRUE(got.bytes.compare(got.bytes.size() - want_tail.size(), want_tail.size(), want_tail) == 0)
            << c.label;
        if (c.lost_known && !got.resumes.empty()) {
            EXPECT_EQ(got.bytes.size() + lost, plain.size() + (c.tail_after ? tail.size() : 0)) << c.label;
        }
    }
}

// Two damaged blocks in one stream, and a stream cut after a damage: each
// resume at the block after, every block between them whole.
TEST(XzDecoder, TwoDamagedPlacesAndACutAfterADamage) {
    std::string plain = sample(700000, 13);
    std::string blocks = xz_blocks(plain, 100000);
    std::vector<uint64_t> at = xz_block_offsets(blocks);
    ASSERT_GE(at.size(), 7u);
    std::string twice = blocks;
    twice[(at[1] + at[2]) / 2] ^= 0x21;
    twice[(at[4] + at[5]) / 2] ^= 0x21;
    Unpacked got = unpack_with_tool(Packing::xz, twice, 65536, true);
    EXPECT_EQ(got.last, Unpack::end);
    ASSERT_EQ(got.resumes.size(), 2u);
    EXPECT_EQ(got.resumes[0].resume_at, at[2]);
    EXPECT_EQ(got.resumes[1].resume_at, at[5]);
    EXPECT_EQ(got.bytes.size() + got.resumes[0].lost + got.resumes[1].lost, plain.size());
    EXPECT_TRUE(got.bytes.compare(0, 100000, plain, 0, 100000) == 0);
    EXPECT_NE(got.bytes.find(plain.substr(200000, 200000)), std::string::npos);
    EXPECT_TRUE(got.bytes.compare(got.bytes.size() - (plain.size() - 500000), std::string::npos, plain, 500000) == 0);

    std::string cut = blocks.substr(0, (at[5] + at[6]) / 2);
    cut[(at[1] + at[2]) / 2] ^= 0x21;
    got = unpack_with_tool(Packing::xz, cut, 65536, true);
    EXPECT_EQ(got.last, Unpack::damaged);
    ASSERT_EQ(got.resumes.size(), 1u);
    EXPECT_EQ(got.resumes[0].resume_at, at[2]);
    EXPECT_TRUE(got.bytes.compare(0, 100000, plain, 0, 100000) == 0);
    EXPECT_NE(got.bytes.find(plain.substr(200000, 300000)), std::string::npos);
    EXPECT_LT(got.bytes.size(), 600000u);
}

TEST(XzBlocks, ResumeSearchFindsHeadersOnlyWhereTheirCrcHolds) {
    std::string blocks = xz_blocks(sample(300000, 3), 100000);
    std::vector<uint64_t> at = xz_block_offsets(blocks);
    auto* bytes = reinterpret_cast<const unsigned char*>(blocks.data());
    XzResume found{};
    SearchBudget budget;
    // From just past a block's start, the next block's header is found.
    ASSERT_TRUE(find_xz_resume(bytes + at[0] + 1, blocks.size() - at[0] - 1, blocks.size(), (at[0] + 1) % 4,
                               LZMA_CHECK_CRC32, budget, found));
    EXPECT_EQ(found.at + at[0] + 1, at[1]);
    EXPECT_FALSE(found.stream);
    // Misaligned, it is not a block start.
    std::string shifted = std::string(1, 'x') + blocks.substr(at[1]);
    EXPECT_FALSE(
        find_xz_resume(reinterpret_cast<const unsigned char*>(shifted.data()), 40, 40, 0, LZMA_CHECK_CRC32, budget, found));
    // One bit off in a header: passed over, on to the one after.
    std::string bad = blocks;
    bad[at[1] + 3] ^= 0x01;
    ASSERT_TRUE(find_xz_resume(reinterpret_cast<const unsigned char*>(bad.data()) + at[1], bad.size() - at[1],
                               bad.size(), at[1] % 4, LZMA_CHECK_CRC32, budget, found));
    EXPECT_EQ(found.at + at[1], at[2]);
    // A stream magic anywhere.
    std::string junk = std::string("abc") + std::string(reinterpret_cast<const char*>(kXzMagic), 6);
    ASSERT_TRUE(find_xz_resume(reinterpret_cast<const unsigned char*>(junk.data()), junk.size(), junk.size(), 0,
                               LZMA_CHECK_CRC32, budget, found));
    EXPECT_EQ(found.at, 3u);
    EXPECT_TRUE(found.stream);
}

// Junk where every offset a block may start at reads as a header of 128 bytes
// (its filter's properties reaching to its CRC32, which fails): the search
// stops once it has summed more CRC32s than its budget allows, while a real
// header after a stretch of it is still found; one starting at `to` or after
// is left to the next look.
TEST(XzBlocks, ResumeSearchSpendsABoundedBudget) {
    std::string junk;
    for (size_t i = 0; i < (6u << 20) / 4; ++i) junk += std::string("\x1f\x00\x21\x78", 4);
    auto* bytes = reinterpret_cast<const unsigned char*>(junk.data());
    XzResume found{};
    SearchBudget spent;
    EXPECT_FALSE(find_xz_resume(bytes, junk.size(), junk.size(), 0, LZMA_CHECK_CRC32, spent, found));
    EXPECT_EQ(spent.left, 0u);

    std::string blocks = xz_blocks(sample(300000, 3), 100000);
    std::vector<uint64_t> at = xz_block_offsets(blocks);
    std::string image = junk.substr(0, 100000) + blocks.substr(at[1]);
    auto* b = reinterpret_cast<const unsigned char*>(image.data());
    SearchBudget budget;
    ASSERT_TRUE(find_xz_resume(b, image.size(), image.size(), at[1] % 4, LZMA_CHECK_CRC32, budget, found));
    EXPECT_EQ(found.at, 100000u);
    EXPECT_FALSE(found.stream);
    SearchBudget short_of_it;
    EXPECT_FALSE(find_xz_resume(b, image.size(), 100000, at[1] % 4, LZMA_CHECK_CRC32, short_of_it, found));
    EXPECT_GT(short_of_it.left, 0u);
}

}  // namespace
