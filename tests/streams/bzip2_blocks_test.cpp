// bzip2 blocks found by their magic at any bit offset and decoded apart,
// against libbz2 decoding the whole stream on one thread.
#include <bzlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "streams/bzip2_blocks.h"
#include "one_bit_reader.h"
#include "packers.h"
#include "unpack_harness.h"

using namespace pondrel;
using namespace testing_support;

namespace {

const unsigned char* bytes_of(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// libbz2 over the whole stream on one thread, concatenated streams too, as
// the tool decoded it before: what it gives before it stops, and the input
// it took.
Reference single_thread(const std::string& stream) {
    Reference r;
    bz_stream z{};
    BZ2_bzDecompressInit(&z, 0, 0);
    z.next_in = const_cast<char*>(stream.data());
    z.avail_in = static_cast<unsigned>(stream.size());
    std::vector<char> buf(1 << 16);
    for (;;) {
        z.next_out = buf.data();
        z.avail_out = static_cast<unsigned>(buf.size());
        int ret = BZ2_bzDecompress(&z);
        r.bytes.append(buf.data(), buf.size() - z.avail_out);
        if (ret == BZ_STREAM_END) {
            if (z.avail_in >= 10 && std::string(z.next_in, 3) == "BZh") {
                BZ2_bzDecompressEnd(&z);
                char* at = z.next_in;
                unsigned left = z.avail_in;
                z = bz_stream{};
                BZ2_bzDecompressInit(&z, 0, 0);
                z.next_in = at;
                z.avail_in = left;
                continue;
            }
            break;
        }
        if (ret != BZ_OK || (z.avail_in == 0 && z.avail_out == buf.size())) {
            r.damaged = true;
            break;
        }
    }
    r.taken = stream.size() - z.avail_in;
    BZ2_bzDecompressEnd(&z);
    return r;
}

// Every magic in a stream, by bit, scanned in pieces of `piece` bytes.
std::vector<uint64_t> magics(const std::string& bytes, size_t piece, std::vector<bool>* ends = nullptr) {
    MagicScanner scan;
    scan.restart(0);
    std::vector<uint64_t> found;
    uint64_t bit = 0;
    bool end = false;
    while (scan.next < bytes.size()) {
        uint64_t n = std::min<uint64_t>(piece, bytes.size() - scan.next);
        if (scan.find(bytes_of(bytes) + scan.next, n, bit, end)) {
            found.push_back(bit);
            if (ends) ends->push_back(end);
        }
    }
    return found;
}

// `magic` written at bit `at` of `n` zero bytes.
std::string with_magic_at(size_t n, uint64_t at, uint64_t magic) {
    std::string s(n, '\0');
    for (unsigned i = 0; i < 48; ++i)
        if (magic >> (47 - i) & 1) s[(at + i) / 8] |= static_cast<char>(0x80 >> ((at + i) % 8));
    return s;
}

TEST(Bzip2Blocks, MagicsAreFoundAtEveryBitOffsetAndAcrossPieces) {
    for (uint64_t magic : {kBzip2BlockMagic, kBzip2EndMagic})
        for (uint64_t at = 0; at < 24; ++at)
            for (size_t piece : {1, 3, 64}) {
                std::vector<bool> ends;
                std::string s = with_magic_at(16, at, magic);
                EXPECT_EQ(magics(s, piece, &ends), std::vector<uint64_t>{at}) << at << " " << piece;
                EXPECT_EQ(ends, std::vector<bool>{magic == kBzip2EndMagic});
            }
    // One bit off is no magic.
    std::string near = with_magic_at(16, 5, kBzip2BlockMagic ^ 1);
    EXPECT_TRUE(magics(near, 64).empty());
    // A scan restarted past a magic's first byte does not report it.
    MagicScanner scan;
    scan.restart(1);
    std::string s = with_magic_at(16, 3, kBzip2BlockMagic);
    uint64_t bit = 0;
    bool end = false;
    EXPECT_FALSE(scan.find(bytes_of(s) + 1, s.size() - 1, bit, end));
}

// Each stretch between two magics, framed alone, decodes to its block; all
// of them together are what libbz2 makes of the whole stream.
TEST(Bzip2Blocks, StretchesFramedAloneDecodeToTheWholeStream) {
    std::string plain = sample(750000, 3);
    std::string stream = bzip2_packed(plain, 1);
    std::vector<uint64_t> at = magics(stream, 4096);
    ASSERT_GE(at.size(), 8u);  // seven blocks or more, then the end magic
    std::string joined;
    std::vector<unsigned char> framed, out;
    for (size_t i = 0; i + 1 < at.size(); ++i) {
        const unsigned char* from = bytes_of(stream) + at[i] / 8;
        auto crc = static_cast<uint32_t>(bits_at(from, at[i] % 8 + 48, 32));
        reframe_block(from, at[i] % 8, at[i + 1] - at[i], '1', crc, framed);
        BlockDecode got = decode_framed(framed, out);
        ASSERT_EQ(got.end, BlockEnd::whole) << "block " << i;
        joined.append(out.begin(), out.end());
        // A block cut one bit short, or given the wrong check, is not whole.
        reframe_block(from, at[i] % 8, at[i + 1] - at[i] - 1, '1', crc, framed);
        EXPECT_NE(decode_framed(framed, out).end, BlockEnd::whole);
        reframe_block(from, at[i] % 8, at[i + 1] - at[i], '1', crc ^ 4, framed);
        EXPECT_NE(decode_framed(framed, out).end, BlockEnd::whole);
    }
    EXPECT_EQ(joined, plain);
    EXPECT_EQ(single_thread(stream).bytes, plain);
}

// The header check settles a stretch from its own bits before it is framed
// as it does framed, and reads selectors a word at a time as it reads them
// bit by bit: over real block starts and junk heavy in zero and one runs.
TEST(Bzip2Blocks, HeaderCheckGivesTheSameBeforeFraming) {
    std::string stream = bzip2_packed(sample(300000, 5), 1);
    std::vector<uint64_t> at = magics(stream, 4096);
    ASSERT_GE(at.size(), 3u);
    std::string junk = clean_binary(200000, 3);
    for (size_t i = 0; i < junk.size(); i += 7) junk[i] = static_cast<char>(i % 3 == 0 ? 0x00 : 0xff);
    struct Stretch {
        const unsigned char* from;
        unsigned shift;
        uint64_t bits;
    };
    std::vector<Stretch> stretches;
    for (size_t i = 0; i + 1 < at.size(); ++i)
        stretches.push_back({bytes_of(stream) + at[i] / 8, unsigned(at[i] % 8), at[i + 1] - at[i]});
    for (size_t i = 0; i + 4096 < junk.size(); i += 997)
        stretches.push_back({bytes_of(junk) + i, unsigned(i % 8), 81 + (i * 31) % 3000});
    size_t refused = 0, early = 0;
    std::vector<unsigned char> framed;
    for (const Stretch& c : stretches) {
        auto crc = static_cast<uint32_t>(bits_at(c.from, c.shift + 48, 32));
        reframe_block(c.from, c.shift, c.bits, '9', crc, framed);
        BlockDecode whole{BlockEnd::whole, 0}, before{BlockEnd::whole, 0};
        bool framed_refused = framed_head_refused(framed, whole);
        bool stretch_refused = stretch_head_refused(c.from, c.shift, c.bits, '9', before);
        EXPECT_TRUE(!stretch_refused || framed_refused);
        if (stretch_refused) {
            EXPECT_EQ(before.used, whole.used);
        }
        refused += framed_refused;
        early += stretch_refused;
        OneAtATime slow{framed.data(), framed.size() * 8, 14 * 8 + 1};
        EXPECT_EQ(!bzip2_head_holds(slow, 9), framed_refused);
        if (framed_refused) {
            EXPECT_EQ(std::min<uint64_t>(framed.size(), slow.bit / 8 + 1), whole.used);
        }
    }
    EXPECT_GT(early, stretches.size() / 2);
    EXPECT_GE(refused, early);
}

// The tool's decoder over intact streams: the same bytes as libbz2 on one
// thread, all the input taken and nothing after it, whatever the pieces.
TEST(Bzip2Decoder, IntactStreamsGiveWhatOneThreadGives) {
    std::string a = sample(600000, 11), b = sample(90000, 12);
    const std::vector<StreamCase> cases = {
        {"one block", bzip2_packed(b, 9)},
        {"many blocks", bzip2_packed(a, 1)},
        {"two streams of other levels", bzip2_packed(a, 2) + bzip2_packed(b, 9)},
        {"a stream, then junk", bzip2_packed(a, 1) + "junk after it"},
    };
    expect_as_one_thread(Packing::bzip2, cases, single_thread);
}

// A stream of several blocks, what each block unpacks to, and where each
// magic stands (the last one the end magic).
struct Blocks {
    std::string plain, stream;
    std::vector<uint64_t> at;
    std::vector<std::string> block;
    std::string all_but(std::initializer_list<size_t> lost) const {
        std::string s;
        for (size_t i = 0; i < block.size(); ++i)
            if (std::find(lost.begin(), lost.end(), i) == lost.end()) s += block[i];
        return s;
    }
    std::string flipped(size_t byte) const {
        std::string s = stream;
        s[byte] = static_cast<char>(s[byte] ^ 0x10);
        return s;
    }
    size_t middle(size_t i) const { return (at[i] + at[i + 1]) / 16; }
};

Blocks blocks(uint32_t seed) {
    Blocks b;
    b.plain = sample(750000, seed);
    b.stream = bzip2_packed(b.plain, 1);
    b.at = magics(b.stream, 4096);
    std::vector<unsigned char> framed, out;
    for (size_t i = 0; i + 1 < b.at.size(); ++i) {
        const unsigned char* from = bytes_of(b.stream) + b.at[i] / 8;
        auto crc = static_cast<uint32_t>(bits_at(from, b.at[i] % 8 + 48, 32));
        reframe_block(from, b.at[i] % 8, b.at[i + 1] - b.at[i], '1', crc, framed);
        decode_framed(framed, out);
        b.block.emplace_back(out.begin(), out.end());
    }
    EXPECT_EQ(b.all_but({}), b.plain);
    return b;
}

// Damage without a resume: stopped where libbz2 on one thread stops, with
// the same bytes before it, except that a block failing its check gives
// none of its bytes. Where it stopped is known within one byte, as libbz2
// says only how many bytes it took.
TEST(Bzip2Decoder, DamageStopsWhereOneThreadStops) {
    Blocks b = blocks(21);
    ASSERT_GE(b.at.size(), 8u);
    const size_t last = b.block.size() - 1;
    struct Case {
        const char* label;
        std::string stream;
        bool bad_check;  // one thread gives the block, then stops
    } cases[] = {
        {"inside the third block", b.flipped(b.middle(2)), true},
        {"inside the last block", b.flipped(b.middle(last)), true},
        {"the third block's check", b.flipped((b.at[2] + 48) / 8 + 1), true},
        {"the fourth block's magic", b.flipped(b.at[3] / 8 + 2), false},
        {"the end magic", b.flipped(b.at.back() / 8 + 2), false},
        {"the stream's check", b.flipped(b.stream.size() - 2), false},
        {"cut inside the fifth block", b.stream.substr(0, b.middle(4)), false},
        {"cut inside the first block's header", b.stream.substr(0, 8), false},
    };
    for (const Case& c : cases) {
        Reference want = single_thread(c.stream);
        Unpacked got = unpack_with_tool(Packing::bzip2, c.stream);
        EXPECT_TRUE(want.damaged) << c.label;
        EXPECT_EQ(got.last, Unpack::damaged) << c.label;
        if (c.bad_check) {
            EXPECT_TRUE(want.bytes.compare(0, got.bytes.size(), got.bytes) == 0) << c.label;
            EXPECT_LT(got.bytes.size(), want.bytes.size()) << c.label;
            continue;
        }
        EXPECT_TRUE(got.bytes == want.bytes) << c.label << ": " << got.bytes.size() << " vs " << want.bytes.size();
        EXPECT_LE(got.taken, want.taken + 1) << c.label;
        EXPECT_GE(got.taken + 1, want.taken) << c.label;
    }
}

// Damage with a resume: every block but the damaged ones comes out, each
// resume at the byte holding the next good block's magic, and the damage
// placed inside the block that failed.
TEST(Bzip2Decoder, ResumesAtTheNextBlockThatDecodes) {
    Blocks b = blocks(31);
    ASSERT_GE(b.at.size(), 8u);
    const size_t last = b.block.size() - 1;
    auto byte_of = [&](size_t magic) { return b.at[magic] / 8; };
    std::string zeroed = b.stream;
    zeroed.replace(b.middle(3), 512, 512, '\0');
    std::string twice = b.flipped(b.middle(1));
    twice[b.middle(4)] ^= 0x20;
    std::string two_magics = b.flipped(byte_of(2) + 1);
    two_magics[byte_of(3) + 1] ^= 0x04;
    struct Case {
        const char* label;
        std::string stream;
        std::vector<size_t> lost;         // blocks that give nothing
        std::vector<size_t> resumed_at;   // magics resumed at
        Unpack last;
        size_t cut_from = SIZE_MAX;       // blocks from here on are not in the stream
    } cases[] = {
        {"the first block", b.flipped(b.middle(0)), {0}, {1}, Unpack::end},
        {"a middle block, 512 bytes zeroed", zeroed, {3}, {4}, Unpack::end},
        {"the last block: no block to resume at", b.flipped(b.middle(last)), {last}, {}, Unpack::damaged},
        {"two places", twice, {1, 4}, {2, 5}, Unpack::end},
        {"a magic: the block before it decodes", b.flipped(byte_of(3) + 1), {3}, {4}, Unpack::end},
        {"two magics in a row", two_magics, {2, 3}, {4}, Unpack::end},
        {"cut after a damage", b.flipped(b.middle(1)).substr(0, b.middle(5)), {1}, {2}, Unpack::damaged, 5},
    };
    for (const Case& c : cases) {
        Unpacked got = unpack_with_tool(Packing::bzip2, c.stream, 65536, true);
        EXPECT_EQ(got.last, c.last) << c.label;
        std::string want;
        for (size_t i = 0; i < b.block.size(); ++i)
            if (std::find(c.lost.begin(), c.lost.end(), i) == c.lost.end() && i < c.cut_from)
                want += b.block[i];
        EXPECT_TRUE(got.bytes == want) << c.label << ": " << got.bytes.size() << " vs " << want.size();
        ASSERT_EQ(got.resumes.size(), c.resumed_at.size()) << c.label;
        for (size_t i = 0; i < c.resumed_at.size(); ++i) {
            const ResumePoint& r = got.resumes[i];
            EXPECT_EQ(r.resume_at, byte_of(c.resumed_at[i])) << c.label;
            EXPECT_FALSE(r.lost_known) << c.label;
            EXPECT_GE(r.failed_at, byte_of(c.lost[i])) << c.label;
            EXPECT_LE(r.failed_at, r.resume_at) << c.label;
        }
    }
}

// Junk that holds block magics after a stream, or a stream of another kind
// of bytes between two magics, makes no block: nothing is handed out that
// does not decode with its check.
TEST(Bzip2Decoder, MagicsInJunkMakeNothing) {
    Blocks b = blocks(41);
    std::string junk = clean_binary(5000, 9);
    for (size_t i = 0; i < 4; ++i) junk.replace(600 + i * 1000, 6, "\x31\x41\x59\x26\x53\x59");
    // The last block damaged, then junk with magics where the stream went on.
    std::string stream = b.flipped(b.middle(b.block.size() - 1)).substr(0, b.at.back() / 8) + junk;
    Unpacked got = unpack_with_tool(Packing::bzip2, stream, 65536, true);
    EXPECT_EQ(got.last, Unpack::damaged);
    EXPECT_TRUE(got.bytes == b.all_but({b.block.size() - 1}));
    EXPECT_TRUE(got.resumes.empty());
    EXPECT_GE(got.failed_at, b.at[b.block.size() - 1] / 8);
}

}  // namespace
