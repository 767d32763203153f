// Resumes as the stream's thread records them: one that makes no byte before
// the next damage is no point the stream decoded again from, so the two
// damages are one stretch passed over, reported once.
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

// Blocks without their sizes, the first LZMA2 chunk of the second and the
// third given a control byte no chunk has: from a pipe, the search past the
// second finds the third's header, whose data fails before its first byte.
struct BackToBack {
    ExpectedArchive plain;
    std::string stream;
    std::vector<uint64_t> blocks;
    BackToBack() {
        for (int i = 0; i < 30; ++i) plain.file("lib/f" + std::to_string(i) + ".so", sample(20000, 40u + i));
        plain.archive.trailer();
        stream = xz_unsized_blocks(plain.bytes(), 100000);
        blocks = xz_block_offsets(stream);
        for (int b : {1, 2}) stream[blocks[b] + (static_cast<unsigned char>(stream[blocks[b]]) + 1) * 4] = 0x05;
    }
};

struct SourceCase {
    const char* title;
    bool pipe;
    size_t damages;  // from a file the index tells each block's loss, so each damage is its own
};

void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.title; }

class ResumeWithoutBytes : public ::testing::TestWithParam<SourceCase> {};

TEST_P(ResumeWithoutBytes, JoinsTheDamageAfterIt) {
    const SourceCase& c = GetParam();
    BackToBack img;
    ASSERT_GE(img.blocks.size(), 5u);
    ScratchDir in;
    write_file(in / "img", img.stream);

    std::string first_out;
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        ScratchDir out;
        std::vector<std::string> args = {"--threads", std::to_string(threads), c.pipe ? "-" : in / "img"};
        ToolResult r = c.pipe ? run_tool_fed(args, out.path(), img.stream) : run_tool(args, out.path());

        EXPECT_EQ(count_of(r.out, "Warning: xz data is damaged at "), c.damages) << r.out;
        EXPECT_EQ(count_of(r.out, "Note: xz data resumes at "), c.damages) << r.out;
        uint64_t failed = 0;
        ASSERT_TRUE(first_damage(r.out, "xz", failed)) << r.out;
        EXPECT_GT(failed, img.blocks[1]);
        EXPECT_LT(failed, img.blocks[1] + 64);
        uint64_t resumed = c.pipe ? img.blocks[3] : img.blocks[2];
        EXPECT_NE(r.out.find(damaged_lines("xz", failed) + resumed_line("xz", resumed, resumed - failed)),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.status, 3);
        // The files wholly in the first block and in those after the third come out whole.
        std::map<std::string, std::string> tree = read_tree(out.path());
        for (const char* name : {"lib/f0.so", "lib/f29.so"}) EXPECT_EQ(tree[name], img.plain.tree.at(name)) << name;
        if (threads == 1) first_out = r.out;
        else EXPECT_EQ(r.out, first_out);
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, ResumeWithoutBytes,
                         ::testing::Values(SourceCase{"Pipe", true, 1}, SourceCase{"File", false, 2}),
                         [](const ::testing::TestParamInfo<SourceCase>& info) { return info.param.title; });

}  // namespace
