// A stream whose header checks out is a stream even when its first block
// fails: its bytes go to its decoder, which goes on at the next block, and
// are never scanned as a plain archive, whose raw literals would make
// entries with names from compressed bytes.
#include <gtest/gtest.h>

#include <lzma.h>
#include <zstd.h>

#include <map>
#include <string>

#include "support/expected_archive.h"
#include "support/packed_streams.h"
#include "support/tool_runner.h"
#include "streams/packers.h"

using namespace testing_support;

namespace {

// Files of text and binary bytes, 1.2 MiB in all, so every packing below
// makes several blocks of them.
ExpectedArchive many_files() {
    ExpectedArchive a;
    for (int i = 0; i < 60; ++i)
        a.file("lib/f" + std::to_string(i) + ".so", sample(20000, static_cast<uint32_t>(7 * i)));
    a.archive.trailer();
    return a;
}

struct FirstBlockCase {
    const char* title;
    const char* kind;
    std::string (*pack)(const std::string&);
    size_t damage_at;  // a byte inside the first block
};

void PrintTo(const FirstBlockCase& c, std::ostream* os) { *os << c.title; }

std::string bzip2_level1(const std::string& plain) { return bzip2_packed(plain, 1); }
std::string xz_small_blocks(const std::string& plain) { return xz_blocks(plain, 100000); }
std::string by_tool(const char* command, const std::string& plain) {
    return packed(Packer{"", "", command}, plain);
}
std::string lzop_blocks(const std::string& plain) { return by_tool("lzop -c", plain); }
// Blocks of 64 KiB, each with its checksum, so the first one fails where it is.
std::string lz4_small_blocks(const std::string& plain) { return by_tool("lz4 -q -c -B4 -BX", plain); }
// Frames of 256 KiB each, as parallel packers write them: the damaged one
// loses what depends on its first block, the others come out whole. With no
// header checksum, a frame is known by its header and its chain of block
// headers.
std::string zstd_frames(const std::string& plain) {
    std::string out;
    for (size_t at = 0; at < plain.size(); at += 256u << 10) {
        size_t n = std::min<size_t>(256u << 10, plain.size() - at);
        std::string frame(ZSTD_compressBound(n), '\0');
        frame.resize(ZSTD_compress(frame.data(), frame.size(), plain.data() + at, n, 19));
        out += frame;
    }
    return out;
}

class FirstBlockDamage : public ::testing::TestWithParam<FirstBlockCase> {};

TEST_P(FirstBlockDamage, GoesOnAtTheNextBlock) {
    const FirstBlockCase& c = GetParam();
    const std::string title = c.title;
    if (title.rfind("Lzop", 0) == 0 && !have_tool("lzop -c")) GTEST_SKIP() << "lzop is not installed";
    if (title.rfind("Lz4Frame", 0) == 0 && !have_tool("lz4 -c")) GTEST_SKIP() << "lz4 is not installed";
    ExpectedArchive a = many_files();
    std::string stream = c.pack(a.bytes());
    for (size_t i = 0; i < 16; ++i) stream[c.damage_at + i] = static_cast<char>(stream[c.damage_at + i] ^ 0x5a);
    ScratchDir in;
    write_file(in / "img", stream);

    std::string first_out;
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        ScratchDir out;
        ToolResult r = run_tool({"--threads", std::to_string(threads), in / "img"}, out.path());

        EXPECT_NE(r.out.find(unpacking_line(c.kind, 0)), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("Warning: " + std::string(c.kind) + " data is damaged at "), std::string::npos);
        EXPECT_NE(r.out.find("Note: " + std::string(c.kind) + " data resumes at "), std::string::npos);
        EXPECT_EQ(r.status, 3);
        // Nothing comes from the compressed bytes themselves, and past the
        // first block the files come out whole.
        std::map<std::string, std::string> tree = read_tree(out.path());
        size_t whole = 0;
        for (const auto& [name, bytes] : tree) {
            EXPECT_TRUE(a.tree.count(name)) << "an entry made of compressed bytes: " << name;
            whole += a.tree.count(name) && bytes == a.tree.at(name);
        }
        EXPECT_GE(whole, 40u);
        if (threads == 1) first_out = r.out;
        else EXPECT_EQ(r.out, first_out);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, FirstBlockDamage,
                         ::testing::Values(FirstBlockCase{"Bzip2", "bzip2", bzip2_level1, 400},
                                           FirstBlockCase{"Xz", "xz", xz_small_blocks, 400},
                                           FirstBlockCase{"Lzop", "lzop", lzop_blocks, 400},
                                           FirstBlockCase{"Lz4Frame", "lz4", lz4_small_blocks, 400},
                                           FirstBlockCase{"Zstd", "zstd", zstd_frames, 12},
                                           // The first literals changed: what the block decodes before its
                                           // error begins with no signature, so the stream's header decides.
                                           FirstBlockCase{"LzopFirstBytes", "lzop", lzop_blocks, 38 + 12 + 1},
                                           FirstBlockCase{"Lz4FrameFirstBytes", "lz4", lz4_small_blocks, 7 + 4 + 1}),
                         [](const ::testing::TestParamInfo<FirstBlockCase>& info) { return info.param.title; });

// Junk made of one kind's headers that check out (bzip2's with its block
// magic, an lz4 descriptor with its checksum, an xz stream header with its
// CRC32): the first may be a stream damaged with nowhere to go on, and the
// search that found nothing stands for the headers it looked over, so there
// is one report at most and the archive after the junk comes out.
struct HeaderJunk {
    const char* title;
    const char* kind;
    std::string header;
};

void PrintTo(const HeaderJunk& c, std::ostream* os) { *os << c.title; }

class JunkOfHeaders : public ::testing::TestWithParam<HeaderJunk> {};

TEST_P(JunkOfHeaders, IsSearchedOnce) {
    const HeaderJunk& c = GetParam();
    std::string junk;
    while (junk.size() < 300000) junk += c.header;
    junk.resize(300000);
    ExpectedArchive after;
    after.base = junk.size();
    after.file("found.txt", "after the junk\n");
    after.archive.trailer();
    ScratchDir in, out;
    write_file(in / "img", junk + after.bytes());

    ToolResult r = run_tool({in / "img"}, out.path());

    std::string warning = "Warning: " + std::string(c.kind) + " data is damaged";
    size_t reports = 0;
    for (size_t at = r.out.find(warning); at != std::string::npos; at = r.out.find(warning, at + 1)) ++reports;
    EXPECT_LE(reports, 1u) << r.out.substr(0, 4000);
    EXPECT_NE(r.out.find(after.lines), std::string::npos) << r.out.substr(0, 4000);
    EXPECT_EQ(r.status, reports > 0 ? 3 : 0);
    EXPECT_EQ(read_tree(out.path()), after.tree);
}

// 04 22 4d 18, then FLG 0x64 (version 1, independent blocks, a content
// checksum), BD 0x40 (64 KiB) and the second byte of their XXH32.
const std::string kLz4Descriptor("\x04\x22\x4d\x18\x64\x40\xa7", 7);
// FD 7zXZ 00, no check, the CRC32 of those flags.
const std::string kXzStreamHeader("\xfd\x37\x7a\x58\x5a\x00\x00\x00\xff\x12\xd9\x41", 12);
// A zstd frame header (no flags, a 1 MiB window) and a first block's header,
// compressed, of the 24 bytes after it, whose literals are Huffman-coded.
const std::string kZstdFrameStart = std::string("\x28\xb5\x2f\xfd\x00\x50\xc4\x00\x00\x02", 10) + std::string(23, 'j');

INSTANTIATE_TEST_SUITE_P(Kinds, JunkOfHeaders,
                         ::testing::Values(HeaderJunk{"Bzip2", "bzip2", "BZh91AY&SY"},
                                           HeaderJunk{"Lz4Descriptors", "lz4", kLz4Descriptor},
                                           HeaderJunk{"XzStreamHeaders", "xz", kXzStreamHeader},
                                           HeaderJunk{"ZstdFrameStarts", "zstd", kZstdFrameStart}),
                         [](const ::testing::TestParamInfo<HeaderJunk>& info) { return info.param.title; });

}  // namespace

namespace {

// An lzop image of one block whose sum fails: its bytes still unpack, so all
// of them are kept, every file is named, and only the bytes changed differ.
TEST(FirstBlockDamage, LzopBlockFailingItsSumIsKeptAndNamed) {
    if (!have_tool("lzop -c")) GTEST_SKIP() << "lzop is not installed";
    ExpectedArchive a;
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i) {
        names.push_back("etc/f" + std::to_string(i));
        a.file(names.back(), noise(3000, static_cast<unsigned>(100 + i)));
    }
    a.archive.trailer();
    // One block, under its 256 KiB: the headers pack, the noise lies in
    // long runs of literals, where two bytes changed still unpack.
    std::string stream = by_tool("lzop -c", a.bytes());
    ASSERT_LT(a.bytes().size(), 256u << 10);
    size_t changed = stream.size() / 2;
    stream[changed] ^= 0x11;
    stream[changed + 1] ^= 0x22;
    ScratchDir in, out;
    write_file(in / "img", stream);

    ToolResult r = run_tool({in / "img"}, out.path());

    uint64_t end_mark = stream.size() - 4;
    std::string notes;
    for (const std::string& n : names) notes += unchecked_line(n, "lzop");
    EXPECT_EQ(r.out, opening(in / "img") + unpacking_line("lzop", 0) + a.lines + kTrailerLine +
                         damaged_lines("lzop", end_mark) + notes + resumed_line("lzop", end_mark, 0) +
                         end_line("lzop", stream.size(), a.bytes().size()) +
                         plain_end(3000, Made{0, 0, 0, 0}));
    EXPECT_EQ(r.status, 3);
    std::map<std::string, std::string> tree = read_tree(out.path());
    size_t differ = 0;
    for (const std::string& n : names) differ += tree[n] != a.tree[n];
    EXPECT_EQ(differ, 1u);  // both bytes fall in one file
    EXPECT_EQ(tree.size(), a.tree.size());
}

}  // namespace
