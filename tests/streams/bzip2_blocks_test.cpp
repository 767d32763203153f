// bzip2 blocks found by their magic at any bit offset and decoded apart,
// against libbz2 decoding the whole stream on one thread.
#include <bzlib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "streams/bzip2_blocks.h"
#include "support/damage.h"
#include "unpack_harness.h"

using namespace pondrel;
using namespace testing_support;

namespace {

const unsigned char* bytes_of(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Text and noise in turns: compressible, yet every 100k block differs.
std::string sample(size_t n, uint32_t seed) {
    std::string s;
    while (s.size() < n) {
        s += text_lines(40, seed);
        s += clean_binary(3000, seed + 1);
        seed += 2;
    }
    s.resize(n);
    return s;
}

std::string compressed(const std::string& plain, int level) {
    std::vector<char> out(plain.size() + plain.size() / 50 + 1024);
    auto n = static_cast<unsigned>(out.size());
    int ret = BZ2_bzBuffToBuffCompress(out.data(), &n, const_cast<char*>(plain.data()),
                                       static_cast<unsigned>(plain.size()), level, 0, 0);
    EXPECT_EQ(ret, BZ_OK);
    return std::string(out.data(), n);
}

// libbz2 over the whole stream on one thread, concatenated streams too, as
// the tool decoded it before: what it gives before it stops, and the input
// it took.
struct Reference {
    std::string bytes;
    bool damaged = false;
    uint64_t taken = 0;
};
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
    std::string stream = compressed(plain, 1);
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

struct StreamCase {
    const char* label;
    std::string stream;
};

// The tool's decoder over intact streams: the same bytes as libbz2 on one
// thread, all the input taken and nothing after it, whatever the pieces.
TEST(Bzip2Decoder, IntactStreamsGiveWhatOneThreadGives) {
    std::string a = sample(600000, 11), b = sample(90000, 12);
    const StreamCase cases[] = {
        {"one block", compressed(b, 9)},
        {"many blocks", compressed(a, 1)},
        {"two streams of other levels", compressed(a, 2) + compressed(b, 9)},
        {"a stream, then junk", compressed(a, 1) + "junk after it"},
    };
    for (const StreamCase& c : cases)
        for (uint32_t piece : {6u, 65536u}) {
            Reference want = single_thread(c.stream);
            Unpacked got = unpack_with_tool(Packing::bzip2, c.stream, piece);
            EXPECT_EQ(got.last, Unpack::end) << c.label;
            EXPECT_FALSE(want.damaged) << c.label;
            EXPECT_TRUE(got.bytes == want.bytes) << c.label << " " << piece;
            EXPECT_EQ(got.taken, want.taken) << c.label;
        }
}

// Damage: stopped where libbz2 on one thread stops, with the same bytes
// before it. Where it stopped is known to the byte when the block starts
// on one, else within one byte, as libbz2 says only how many bytes it took.
TEST(Bzip2Decoder, DamagedStreamsStopWhereOneThreadStops) {
    std::string plain = sample(750000, 21);
    std::string stream = compressed(plain, 1);
    std::vector<uint64_t> at = magics(stream, 4096);
    ASSERT_GE(at.size(), 8u);
    auto flipped = [&](size_t byte) {
        std::string s = stream;
        s[byte] = static_cast<char>(s[byte] ^ 0x10);
        return s;
    };
    const StreamCase cases[] = {
        {"inside the third block", flipped((at[2] + at[3]) / 16)},
        {"inside the last block", flipped((at[at.size() - 2] + at.back()) / 16)},
        {"the third block's check", flipped((at[2] + 48) / 8 + 1)},
        {"the fourth block's magic", flipped(at[3] / 8 + 2)},
        {"the end magic", flipped(at.back() / 8 + 2)},
        {"the stream's check", flipped(stream.size() - 2)},
        {"cut inside the fifth block", stream.substr(0, (at[4] + at[5]) / 16)},
        {"cut inside the first block's header", stream.substr(0, 8)},
    };
    for (const StreamCase& c : cases) {
        Reference want = single_thread(c.stream);
        Unpacked got = unpack_with_tool(Packing::bzip2, c.stream);
        EXPECT_TRUE(want.damaged) << c.label;
        EXPECT_EQ(got.last, Unpack::damaged) << c.label;
        EXPECT_TRUE(got.bytes == want.bytes) << c.label << ": " << got.bytes.size() << " vs " << want.bytes.size();
        EXPECT_LE(got.taken, want.taken + 1) << c.label;
        EXPECT_GE(got.taken + 1, want.taken) << c.label;
    }
}

}  // namespace
