// A byte flipped late inside an lz4 or lzop block: the bytes the block
// decoded before its error are kept, so the files before the error come out
// whole, yet every file of the block is named, since its check failed. The
// same lines and tree on one thread and on four.
#include <gtest/gtest.h>
#include <lz4.h>
#include <lzo/lzo1x.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/many_files.h"
#include "support/packed_bytes.h"
#include "support/stream_lines.h"
#include "support/tool_runner.h"

using namespace testing_support;

namespace {

// Small files, so a block holds many: 600 to 2600 bytes of lines each.
Archive small_files(size_t size) { return Archive(size, 600, 2000, 23, 100); }

enum class Kind { legacy, frame, lzop };

struct Format {
    const char* label;
    Kind kind;
    const char* command;
    uint32_t block;  // unpacked bytes of every block but the last
    std::vector<size_t> damaged;  // blocks given a flipped byte
};

void PrintTo(const Format& f, std::ostream* os) { *os << f.label; }

struct Block {
    size_t at;    // its header in the stream
    size_t data;  // its data
    uint32_t packed;
    bool stored;
};

std::vector<Block> blocks_of(const Format& f, const std::string& s) {
    std::vector<Block> out;
    if (f.kind == Kind::legacy) {
        std::vector<size_t> at = lz4_legacy_blocks(s);
        for (size_t i = 0; i + 1 < at.size(); ++i) out.push_back({at[i], at[i] + 4, le32_at(s, at[i]), false});
    } else if (f.kind == Kind::lzop) {
        std::vector<size_t> at = lzop_blocks(s, lzop_header_size(f.command));
        for (size_t i = 0; i + 1 < at.size(); ++i) {
            uint32_t size = be32_at(s, at[i]), packed = be32_at(s, at[i] + 4);
            out.push_back({at[i], at[i] + 12, packed, packed == size});
        }
    } else {
        bool sums = static_cast<unsigned char>(s[4]) & 0x10;
        for (size_t pos = 7; le32_at(s, pos) != 0;) {
            uint32_t word = le32_at(s, pos), size = word & 0x7fffffff;
            out.push_back({pos, pos + 4, size, (word >> 31) != 0});
            pos += 4 + size + (sums ? 4 : 0);
        }
    }
    return out;
}

// Whether the block's data no longer decodes whole, as the format's own
// library sees it.
bool fails_to_decode(const Format& f, const std::string& s, const Block& b) {
    std::string out(f.block, '\0');
    if (f.kind == Kind::lzop) {
        lzo_uint n = f.block;
        int r = lzo1x_decompress_safe(reinterpret_cast<const unsigned char*>(s.data() + b.data), b.packed,
                                      reinterpret_cast<unsigned char*>(out.data()), &n, nullptr);
        return r != LZO_E_OK || n != be32_at(s, b.at);
    }
    return LZ4_decompress_safe(s.data() + b.data, out.data(), static_cast<int>(b.packed), static_cast<int>(f.block)) < 0;
}

// Flips the first byte from 85 % into the block's data on that makes it fail.
bool flip_late(const Format& f, std::string& s, const Block& b) {
    for (size_t at = b.data + b.packed * 85 / 100; at < b.data + b.packed; ++at) {
        s[at] = static_cast<char>(s[at] ^ 0xff);
        if (fails_to_decode(f, s, b)) return true;
        s[at] = static_cast<char>(s[at] ^ 0xff);
    }
    return false;
}

class LzPartialBlock : public ::testing::TestWithParam<Format> {
protected:
    static void SetUpTestSuite() {
        if (!lzo_ready) lzo_ready = lzo_init() == LZO_E_OK;
        // Two lz4 legacy blocks of 8 MiB: the first damaged, the second whole.
        if (!files) files = new Archive(small_files(9u << 20));
    }
    static void TearDownTestSuite() {
        delete files;
        files = nullptr;
    }
    static bool lzo_ready;
    static Archive* files;
};

bool LzPartialBlock::lzo_ready = false;
Archive* LzPartialBlock::files = nullptr;

bool named_in(const std::string& out, const std::string& name, const char* kind) {
    return out.find(unchecked_line(name, kind)) != std::string::npos;
}

TEST_P(LzPartialBlock, FilesBeforeTheErrorComeOutWholeAndNamed) {
    const Format& f = GetParam();
    if (!have_tool(f.command)) GTEST_SKIP() << f.command << " is not installed";
    ASSERT_TRUE(lzo_ready);
    std::string s = packed_by(f.command, files->b.bytes());
    std::vector<Block> blocks = blocks_of(f, s);
    ASSERT_GT(blocks.size(), f.damaged.back() + 1);
    for (size_t k : f.damaged) {
        ASSERT_FALSE(blocks[k].stored);
        ASSERT_TRUE(flip_late(f, s, blocks[k])) << "block " << k;
    }
    ScratchDir in, one, four;
    write_file(in / "img", s);
    ToolResult r1 = run_tool({"--threads", "1", in / "img"}, one.path());
    ToolResult r4 = run_tool({"--threads", "4", in / "img"}, four.path());
    EXPECT_EQ(r1.status, 3);
    EXPECT_EQ(r4.status, r1.status);
    EXPECT_TRUE(r4.out == r1.out) << "the lines differ between one thread and four";
    std::map<std::string, std::string> tree = read_tree(one.path());
    EXPECT_TRUE(read_tree(four.path()) == tree) << "the trees differ between one thread and four";
    const char* name = f.kind == Kind::lzop ? "lzop" : "lz4";
    // The frame's decoder fails once it has read the block's size word; past
    // a resume its blocks are taken whole before they are decoded.
    for (size_t i = 0; i < f.damaged.size(); ++i) {
        size_t k = f.damaged[i];
        size_t at = f.kind != Kind::frame ? blocks[k].at : i == 0 ? blocks[k].data : blocks[k + 1].at;
        EXPECT_NE(r1.out.find(damaged_lines(name, at)), std::string::npos) << "block " << k;
    }

    auto in_block = [&](uint64_t at, size_t k) { return at / f.block == k; };
    size_t whole_in_damaged = 0;
    for (const Entry& file : files->entries) {
        SCOPED_TRACE(file.name);
        uint64_t first = file.data_at, last = file.data_at + file.data.size() - 1;
        bool touched = false, early = false;
        for (size_t k : f.damaged) {
            touched = touched || in_block(file.at, k) || in_block(first, k) || in_block(last, k);
            // Wholly in the block's first half: decoded before the flip.
            early = early || (in_block(file.at, k) && last < k * f.block + f.block / 2);
        }
        auto got = tree.find(file.name);
        bool whole = got != tree.end() && got->second == file.data;
        if (touched) {
            // Its check failed: named even when it came out whole.
            if (got != tree.end()) {
                EXPECT_TRUE(named_in(r1.out, file.name, name));
            }
            if (early) {
                EXPECT_TRUE(whole);
            }
            whole_in_damaged += whole;
            continue;
        }
        EXPECT_TRUE(whole);
        // Before the damage only a frame's checksum, which covers it, failed.
        if (f.kind != Kind::frame) {
            EXPECT_FALSE(named_in(r1.out, file.name, name));
        }
    }
    EXPECT_GT(whole_in_damaged, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, LzPartialBlock,
    ::testing::Values(Format{"lz4_legacy", Kind::legacy, "lz4 -l -1 -q -c", 8u << 20, {0}},
                      Format{"lz4_frame", Kind::frame, "lz4 -q -c -B4 -BI", 64u << 10, {20}},
                      // The second damage is met past a resume, where blocks are decoded one by one.
                      Format{"lz4_frame_twice", Kind::frame, "lz4 -q -c -B4 -BI", 64u << 10, {20, 40}},
                      Format{"lz4_frame_block_sums", Kind::frame, "lz4 -q -c -B4 -BI -BX", 64u << 10, {20}},
                      Format{"lzop", Kind::lzop, "lzop -c", 256u << 10, {5}},
                      Format{"lzop_twice", Kind::lzop, "lzop -c", 256u << 10, {5, 8}}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
