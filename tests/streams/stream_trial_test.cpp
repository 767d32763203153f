// Trials of stream magics read the window's bytes where they lie and the
// source's bytes after them: a stream whose first bytes end a window is
// read whole, and junk full of magics gives back every byte it holds.
#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>

#include "support/expected_archive.h"
#include "support/packed_streams.h"
#include "support/tool_runner.h"

using namespace testing_support;

namespace {

const Packer kKinds[] = {
    {"gzip", "gzip", "gzip -9 -n -c"}, {"zstd", "zstd", "zstd -19 -q -c"}, {"xz", "xz", "xz -c"},
    {"lzma", "lzma", "xz --format=lzma -c"}, {"lz4", "lz4_legacy", "lz4 -l -q -c"}, {"lz4", "lz4", "lz4 -q -c"},
    {"bzip2", "bzip2", "bzip2 -c"}, {"lzop", "lzop", "lzop -c"},
};

class AtTheWindowsEnd : public ::testing::TestWithParam<Packer> {};

// 30000 bytes fill the first window: the magic starts 1 to 13 bytes before
// its end, so the trial joins the window's last bytes to those read after.
TEST_P(AtTheWindowsEnd, StreamIsUnpackedWhole) {
    const Packer& p = GetParam();
    if (!have_tool(p.command)) GTEST_SKIP() << p.command << " is not installed";
    ExpectedArchive inner;
    inner.dir("etc").file("etc/motd", noise(70000, 5)).file("etc/short", "short\n");
    inner.archive.trailer();
    std::string stream = packed(p, inner.bytes());
    for (uint32_t before_end : {1u, 6u, 13u}) {
        SCOPED_TRACE(before_end);
        uint64_t at = 30000 - before_end;
        ScratchDir in, out;
        write_file(in / "img", noise(at, 6) + stream);

        ToolResult r = run_tool({in / "img"}, out.path());

        EXPECT_EQ(r.out, opening(in / "img") + skipped_line(at, at) + unpacking_line(p.name, at) + inner.lines +
                             kTrailerLine + end_line(p.name, at + stream.size(), inner.bytes().size()) +
                             plain_end(inner.largest, inner.made + Made{0, 0, 0, at}));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_tree(out.path()), inner.tree);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, AtTheWindowsEnd, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.label); });

// Junk made only of the magics of every kind, most of them past the start
// of a window, then an archive: every junk byte is counted, none is taken.
TEST(StreamTrials, JunkOfMagicsGivesBackEveryByte) {
    const std::string magics[] = {
        std::string("\x1f\x8b\x08\x00", 4), std::string("\x28\xb5\x2f\xfd", 4), std::string("\xfd" "7zXZ\x00", 6),
        std::string("\x5d\x00\x00\x00\x04", 5) + std::string(8, '\xff'), std::string("\x02\x21\x4c\x18", 4),
        std::string("\x04\x22\x4d\x18", 4), std::string("\x89LZO\x00\r\n\x1a\n", 9)};
    std::mt19937 rng(11);
    std::string junk;
    while (junk.size() < 200000) junk += magics[rng() % 7];
    junk.resize(200000);
    ExpectedArchive after;
    after.base = junk.size();
    after.file("found.txt", "after the junk\n");
    after.archive.trailer();
    ScratchDir in, out;
    write_file(in / "img", junk + after.bytes());

    ToolResult r = run_tool({in / "img"}, out.path());

    // After the one warning of 100000 bytes without a header.
    std::string tail = skipped_line(junk.size(), junk.size()) + after.lines +
                       trailer_end(after.largest, after.made + Made{0, 0, 0, junk.size()});
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_tree(out.path()), after.tree);
}

}  // namespace
