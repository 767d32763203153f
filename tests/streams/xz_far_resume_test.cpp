// Damage in an xz block larger than the outer bytes once reached past it (xz
// -T0 and -9 cut blocks of 24 MiB and more): unpacking goes on at the next
// block however far on it starts. From a file the stream's index places it
// and tells what was lost, even where the headers lack their sizes; from a
// pipe the search for its header finds it.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/expected_archive.h"
#include "support/packed_streams.h"
#include "support/stream_lines.h"
#include "support/tool_runner.h"
#include "streams/packers.h"

using namespace testing_support;

namespace {

// Its compressed bytes are as many: incompressible data.
constexpr size_t kBlock = 9u << 20;

struct FarCase {
    const char* title;
    bool sized;  // the block headers give their sizes, as xz -T writes them
    bool pipe;
};

void PrintTo(const FarCase& c, std::ostream* os) { *os << c.title; }

// A file across the whole first block, then files that all lie in the second.
struct FarImage {
    ExpectedArchive lost, after;
    std::string archive, stream;
    std::vector<uint64_t> blocks;
    explicit FarImage(bool sized) {
        lost.dir("a").file("a/first.txt", "in the damaged block\n").file("a/big.bin", noise(kBlock + 200000, 3));
        after.base = lost.bytes().size();
        after.dir("b");
        for (int i = 0; i < 6; ++i) after.file("b/f" + std::to_string(i), sample(90000, 10 + i));
        after.archive.trailer();
        archive = lost.bytes() + after.bytes();
        stream = sized ? xz_blocks(archive, kBlock) : xz_unsized_blocks(archive, kBlock);
        blocks = xz_block_offsets(stream);
        // The first block's first LZMA2 chunk: a control byte no chunk has.
        stream[blocks[0] + (static_cast<unsigned char>(stream[blocks[0]]) + 1) * 4] = 0x05;
    }
};

class XzFarResume : public ::testing::TestWithParam<FarCase> {};

TEST_P(XzFarResume, GoesOnAtTheNextBlockPastTheOuterReach) {
    const FarCase& c = GetParam();
    FarImage img(c.sized);
    ASSERT_EQ(img.blocks.size(), 2u);
    ASSERT_GT(img.blocks[1], 17u << 20 >> 1);  // more than 8.5 MiB past the damage
    ScratchDir in, out;
    write_file(in / "img", img.stream);

    ToolResult r = c.pipe ? run_tool_fed({"-"}, out.path(), img.stream) : run_tool({in / "img"}, out.path());

    uint64_t failed = 0;
    ASSERT_TRUE(first_damage(r.out, "xz", failed)) << r.out;
    EXPECT_GT(failed, img.blocks[0]);
    EXPECT_LT(failed, img.blocks[0] + 64);
    EXPECT_NE(r.out.find(damaged_lines("xz", failed) + resumed_line("xz", img.blocks[1], img.blocks[1] - failed)),
              std::string::npos)
        << r.out;
    // Where what was lost is known, NUL bytes stand in for it and the files
    // after it keep their offsets; else they are found from the next header.
    bool lost_known = c.sized || !c.pipe;
    if (lost_known) {
        EXPECT_NE(r.out.find(img.after.lines), std::string::npos) << r.out;
    }
    uint64_t unpacked = lost_known ? img.archive.size() : img.archive.size() - kBlock;
    EXPECT_NE(r.out.find(end_line("xz", img.stream.size(), unpacked)), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(read_tree(out.path()), img.after.tree);
}

INSTANTIATE_TEST_SUITE_P(Sources, XzFarResume,
                         ::testing::Values(FarCase{"SizedFromAFile", true, false},
                                           FarCase{"SizedFromAPipe", true, true},
                                           FarCase{"UnsizedFromAFile", false, false},
                                           FarCase{"UnsizedFromAPipe", false, true}),
                         [](const ::testing::TestParamInfo<FarCase>& info) { return info.param.title; });

}  // namespace
