// A standard lz4 frame that the end of the source cuts inside a block: what
// the cut block's bytes there decode to comes out, and the stream is damaged
// where the source ends, as a cut legacy stream is. In the first block too,
// where it was once taken for no stream at all.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/expected_archive.h"
#include "support/packed_bytes.h"
#include "support/packed_streams.h"
#include "support/stream_lines.h"
#include "support/tool_runner.h"

using namespace testing_support;

namespace {

constexpr uint32_t kBlock = 64u << 10;

struct CutCase {
    const char* title;
    const char* command;  // -B4: blocks of 64 KiB
    bool noise;           // incompressible, so every block is stored as it is
    size_t block;         // the block the cut lands in, from 0
    long into;            // bytes of its data before the cut; -1: all of them and 2 of its checksum
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.title; }

class Lz4CutFrame : public ::testing::TestWithParam<CutCase> {};

TEST_P(Lz4CutFrame, GivesWhatTheCutBlockDecodesTo) {
    const CutCase& c = GetParam();
    if (!have_tool(c.command)) GTEST_SKIP() << "lz4 is not installed";
    std::string big = c.noise ? noise(600000, 5) : varied_lines(600000, 5);
    ExpectedArchive main;
    main.dir("lib").file("lib/first.txt", "first\n").file("lib/big.ko", big).file("init", "never reached\n");
    main.archive.trailer();
    std::string whole = packed(Packer{"lz4", "", c.command}, main.bytes());
    bool sums = std::string(c.command).find("-BX") != std::string::npos;
    std::vector<size_t> blocks;  // after the 7-byte descriptor
    for (size_t pos = 7; le32_at(whole, pos) != 0; pos += 4 + (le32_at(whole, pos) & 0x7fffffff) + (sums ? 4 : 0))
        blocks.push_back(pos);
    ASSERT_GT(blocks.size(), c.block + 1);
    size_t size = le32_at(whole, blocks[c.block]) & 0x7fffffff;
    size_t cut_at = blocks[c.block] + 4 + (c.into < 0 ? size + 2 : size_t(c.into));
    ScratchDir in, out;
    write_file(in / "img", whole.substr(0, cut_at));

    ToolResult r = run_tool({in / "img"}, out.path());

    std::string end = "Note: End of lz4 data at " + at(cut_at) + ", ";
    size_t end_at = r.out.find(end);
    ASSERT_NE(end_at, std::string::npos) << r.out;
    uint64_t unpacked = std::stoull(r.out.substr(end_at + end.size()));
    uint64_t before = c.block * kBlock;
    if (c.noise)
        EXPECT_EQ(unpacked, before + c.into);  // a stored block: every byte that is there
    else if (c.into < 0)
        EXPECT_EQ(unpacked, before + kBlock);  // its data is whole
    else
        EXPECT_GT(unpacked, before + uint64_t(c.into) / 2);  // all but the last few sequences
    size_t big_at = main.bytes().find(big.substr(0, 64));
    ASSERT_GT(unpacked, big_at);
    ASSERT_LT(unpacked, big_at + big.size());
    std::string lines = main.lines.substr(0, main.lines.find("Extracting: init"));
    EXPECT_EQ(r.out, opening(in / "img") + unpacking_line("lz4", 0) + lines + damaged_lines("lz4", cut_at) +
                         unchecked_line("lib/first.txt", "lz4") + unchecked_line("lib/big.ko", "lz4") +
                         end_line("lz4", cut_at, unpacked) + plain_end(main.largest, Made{0, 1, 0, 0}));
    EXPECT_EQ(r.status, 3);
    std::map<std::string, std::string> tree = main.tree;
    tree.erase("init");
    tree["lib/big.ko"].resize(unpacked - big_at);
    EXPECT_EQ(read_tree(out.path()), tree);
}

INSTANTIATE_TEST_SUITE_P(
    Places, Lz4CutFrame,
    ::testing::Values(CutCase{"FirstBlock", "lz4 -q -c -B4", false, 0, 40000},
                      CutCase{"FirstBlockLinked", "lz4 -q -c -B4 -BD", false, 0, 40000},
                      CutCase{"LaterBlock", "lz4 -q -c -B4", false, 3, 30000},
                      CutCase{"LaterBlockLinked", "lz4 -q -c -B4 -BD", false, 3, 30000},
                      CutCase{"LaterBlockItsChecksumCut", "lz4 -q -c -B4 -BX", false, 3, -1},
                      CutCase{"FirstBlockStored", "lz4 -q -c -B4", true, 0, 30000},
                      CutCase{"LaterBlockStoredWithChecksums", "lz4 -q -c -B4 -BX", true, 2, 30000}),
    [](const ::testing::TestParamInfo<CutCase>& info) { return info.param.title; });

}  // namespace
