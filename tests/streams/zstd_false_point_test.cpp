// Points inside a damaged zstd block that read as block headers whose chain
// joins the frame's real blocks: what comes from such a point is unknown
// until a block the library checks decodes, so no file gets bytes made of
// the damaged block's compressed bytes.
#include <gtest/gtest.h>
#include <zstd.h>

#include <map>
#include <string>
#include <vector>

#include "streams/zstd_blocks.h"
#include "support/expected_archive.h"
#include "support/packed_bytes.h"
#include "support/stream_lines.h"
#include "support/tool_runner.h"
#include "unpack_harness.h"

using namespace pondrel;
using namespace testing_support;

namespace {

const unsigned char* u(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Many small text files that start alike, so each copies its start from
// the file before, a KiB or two back.
ExpectedArchive small_files(int count, int first) {
    const std::string start = varied_lines(300, 99);
    ExpectedArchive a;
    for (int i = first; i < first + count; ++i)
        a.file("d/f" + std::to_string(i), start + varied_lines(600 + i * 37 % 1500, static_cast<unsigned>(i)));
    return a;
}

inline constexpr size_t kEvery = 12000;

// One frame with its checksum, a block ended every `every` input bytes.
std::string frame_of_blocks(const std::string& in, size_t every) {
    ZSTD_CCtx* c = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, 9);
    ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1);
    std::string out(ZSTD_compressBound(in.size()) + 4096, '\0');
    ZSTD_outBuffer o{out.data(), out.size(), 0};
    for (size_t at = 0; at < in.size(); at += every) {
        size_t n = std::min(every, in.size() - at);
        ZSTD_inBuffer i{in.data() + at, n, 0};
        ZSTD_EndDirective mode = at + n == in.size() ? ZSTD_e_end : ZSTD_e_flush;
        while (ZSTD_compressStream2(c, &o, &i, mode) != 0) {
        }
    }
    ZSTD_freeCCtx(c);
    out.resize(o.pos);
    return out;
}

struct Block {
    size_t at;
    ZstdBlock blk;
};

std::vector<Block> blocks_of(const std::string& frame, ZstdFrame& f) {
    uint32_t header = 0;
    EXPECT_TRUE(read_zstd_frame(u(frame), static_cast<uint32_t>(frame.size()), 1u << 30, f, header));
    std::vector<Block> out;
    for (size_t at = header;;) {
        Block b{at, {}};
        if (!read_zstd_block(u(frame) + at, f, b.blk)) break;
        out.push_back(b);
        at += b.blk.length;
        if (b.blk.last) break;
    }
    return out;
}

// The first compressed block past the third whose next block is compressed
// too and carries all its tables, so a decoder started there goes on.
size_t damaged_block(const std::string& frame, const std::vector<Block>& blocks) {
    for (size_t k = 3; k + 2 < blocks.size(); ++k) {
        const Block& next = blocks[k + 1];
        ZstdTables none;
        if (blocks[k].blk.type == 2 && blocks[k].blk.size > 600 && next.blk.type == 2 &&
            zstd_tables_known(u(frame) + next.at + 3, next.blk.size, none))
            return k;
    }
    ADD_FAILURE() << "no block fits";
    return 0;
}

std::string block_header(uint32_t type, uint32_t size) {
    uint32_t h = size << 3 | type << 1;
    return {char(h), char(h >> 8), char(h >> 16)};
}

struct FalsePoint {
    const char* label;
    bool header_kept;  // the damaged block's own header still reads
    size_t at;         // of the false header, in the damaged block's data
    bool rle;          // a false RLE block's header, else a raw one's
    size_t skips;      // real blocks the false one jumps over
};

// Every file made is one of the archive's, and one no line calls wrong holds
// its own bytes but for NULs, no more of them than its note counts.
void expect_nothing_wrong_unsaid(const std::string& out, const std::map<std::string, std::string>& tree,
                                 const std::map<std::string, std::string>& want) {
    for (const auto& [name, data] : tree) {
        if (data == "<dir>") continue;
        ASSERT_TRUE(want.count(name)) << "made, but in no archive: " << name;
        if (out.find(unchecked_line(name, "zstd")) != std::string::npos) continue;
        const std::string& w = want.at(name);
        size_t wrong = 0, nul = 0;
        for (size_t i = 0; i < data.size() && i < w.size(); ++i) {
            wrong += data[i] != w[i] && data[i] != '\0';
            nul += data[i] != w[i] && data[i] == '\0';
        }
        EXPECT_EQ(wrong, 0u) << name;
        if (nul > 0) {
            EXPECT_NE(out.find(lost_line(name, nul)), std::string::npos) << name << " " << nul;
        }
    }
}

// A frame of the archive's blocks, one every 12000 bytes it unpacks to,
// damaged as `c` says.
struct DamagedFrame {
    std::string bytes;
    std::vector<Block> blocks;
    size_t k = 0;  // the damaged block
};

DamagedFrame damaged_frame(const std::string& plain, const FalsePoint& c) {
    DamagedFrame d;
    d.bytes = frame_of_blocks(plain, kEvery);
    ZstdFrame f;
    d.blocks = blocks_of(d.bytes, f);
    EXPECT_EQ(d.blocks.size(), (plain.size() + kEvery - 1) / kEvery);
    d.k = damaged_block(d.bytes, d.blocks);
    const Block& bad = d.blocks[d.k];
    size_t data = bad.at + 3, lands = d.blocks[d.k + 1 + c.skips].at;
    size_t from = c.rle ? lands - 4 : data + c.at;
    std::string fake = c.rle ? block_header(1, 3000) + "Z" : block_header(0, uint32_t(lands - from - 3));
    d.bytes.replace(from, fake.size(), fake);
    // The damaged block's header made of the reserved type, or its data's
    // first bytes made what no literals section starts with.
    if (c.header_kept)
        d.bytes.replace(data, 2, "\xff\xff");
    else
        d.bytes[bad.at] = static_cast<char>(d.bytes[bad.at] | 0x06);
    return d;
}

class ZstdFalsePoint : public ::testing::TestWithParam<FalsePoint> {};
class ZstdFalsePointDecoder : public ::testing::TestWithParam<FalsePoint> {};

// The decoder alone: past the blocks before the damage, what comes out
// before the first real block after it is all unknown, and from there on
// every byte is NUL or its own.
TEST_P(ZstdFalsePointDecoder, GivesNothingOfTheFalseBlock) {
    const FalsePoint& c = GetParam();
    ExpectedArchive a = small_files(700, 0);
    a.archive.trailer();
    const std::string& plain = a.bytes();
    DamagedFrame d = damaged_frame(plain, c);

    Unpacked got = unpack_with_tool(Packing::zstd, d.bytes, 65536, true);

    ASSERT_EQ(got.resumes.size(), 1u);
    size_t before = d.k * kEvery, after = plain.size() - (d.k + 1) * kEvery;
    ASSERT_GE(got.bytes.size(), before + after);
    EXPECT_EQ(got.bytes.substr(0, before), plain.substr(0, before));
    size_t between = got.bytes.size() - before - after, made_up = 0, wrong = 0;
    for (size_t i = before; i < before + between; ++i) made_up += got.bytes[i] != '\0';
    for (size_t i = 0; i < after; ++i) {
        char b = got.bytes[before + between + i];
        wrong += b != '\0' && b != plain[plain.size() - after + i];
    }
    EXPECT_EQ(made_up, 0u) << between << " bytes between";
    EXPECT_EQ(wrong, 0u);
    if (c.header_kept) {
        EXPECT_EQ(got.resumes[0].resume_at, d.blocks[d.k + 1].at);
    }
}

TEST_P(ZstdFalsePoint, GivesNoBytesItCannotVouchFor) {
    const FalsePoint& c = GetParam();
    ExpectedArchive one = small_files(700, 0), two = small_files(100, 700);
    two.archive.trailer();
    DamagedFrame d = damaged_frame(one.bytes(), c);
    std::string second = frame_of_blocks(two.bytes(), kEvery);
    std::map<std::string, std::string> want = one.tree;
    for (const auto& [name, bytes] : two.tree) want[name] = bytes;
    ScratchDir in;
    write_file(in / "img", d.bytes + second);

    std::string first_out;
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        ScratchDir out;
        ToolResult r = run_tool({"--threads", std::to_string(threads), in / "img"}, out.path());

        EXPECT_EQ(r.status, 3);
        EXPECT_NE(r.out.find("Warning: zstd data is damaged at "), std::string::npos);
        std::map<std::string, std::string> tree = read_tree(out.path());
        expect_nothing_wrong_unsaid(r.out, tree, want);
        // The next frame comes out whole.
        for (const auto& [name, bytes] : two.tree) EXPECT_EQ(tree[name], bytes) << name;
        if (c.header_kept) {
            EXPECT_NE(r.out.find("Note: zstd data resumes at " + at(d.blocks[d.k + 1].at)), std::string::npos);
        }
        if (threads == 1) first_out = r.out;
        else EXPECT_EQ(r.out, first_out);
    }
}

// A false block that ends where the next real one starts, so what comes
// after it is the frame's own blocks.
INSTANTIATE_TEST_SUITE_P(
    Shapes, ZstdFalsePointDecoder,
    ::testing::Values(FalsePoint{"RawToTheNextBlock", false, 16, false, 0},
                      FalsePoint{"RleToTheNextBlock", false, 0, true, 0},
                      FalsePoint{"HeaderKeptRawToTheNextBlock", true, 16, false, 0}),
    [](const ::testing::TestParamInfo<FalsePoint>& info) { return info.param.label; });

INSTANTIATE_TEST_SUITE_P(
    Shapes, ZstdFalsePoint,
    ::testing::Values(FalsePoint{"RawToTheNextBlock", false, 16, false, 0},
                      FalsePoint{"RawOverABlock", false, 40, false, 1},
                      FalsePoint{"RleToTheNextBlock", false, 0, true, 0},
                      FalsePoint{"HeaderKeptRawToTheNextBlock", true, 16, false, 0},
                      FalsePoint{"HeaderKeptRawOverABlock", true, 40, false, 1}),
    [](const ::testing::TestParamInfo<FalsePoint>& info) { return info.param.label; });

}  // namespace
