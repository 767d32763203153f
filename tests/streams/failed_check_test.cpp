// A stream's own check is the only thing that vouches for the bytes before
// it: when it fails, every file made from what it covered is named, counted
// as a loss, and left out of the files made whole, on any number of threads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/expected_archive.h"
#include "support/packed_streams.h"
#include "support/tool_runner.h"

using namespace testing_support;

namespace {

// Where each packing keeps the check of the stream's last member, frame or
// block, as an offset from the start of the stream.
size_t gzip_check(const std::string& s) { return s.size() - 8; }   // CRC32 before ISIZE
size_t frame_check(const std::string& s) { return s.size() - 1; }  // content checksum, last
size_t xz_block_check(const std::string& s) {
    // The footer's backward size gives the index; the block's check ends right before it.
    const unsigned char* f = reinterpret_cast<const unsigned char*>(s.data()) + s.size() - 12;
    uint32_t backward = uint32_t(f[4]) | uint32_t(f[5]) << 8 | uint32_t(f[6]) << 16 | uint32_t(f[7]) << 24;
    return s.size() - 12 - (backward + 1) * 4 - 1;
}

struct CheckCase {
    const char* title;
    Packer packer;
    size_t (*check_at)(const std::string&);
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.title; }

std::string expected_notes(const std::vector<std::string>& names, const char* kind) {
    std::string notes;
    for (const std::string& n : names) notes += unchecked_line(n, kind);
    return notes;
}

// The lines from the stream's damage line to its end line.
std::string damage_block(const std::string& out, const char* kind) {
    size_t from = out.find("Warning: " + std::string(kind) + " data is damaged at ");
    size_t to = out.find("Note: End of " + std::string(kind) + " data");
    if (from == std::string::npos || to == std::string::npos || to < from) return "";
    size_t after_warning = out.find('\n', from) + 1;
    return out.substr(after_warning, to - after_warning);
}

class FailedCheck : public ::testing::TestWithParam<CheckCase> {};

// Only the check is changed: every byte comes out right, yet nothing vouches
// for any of them, so all the files the stream made are named, an empty one
// too, whose header is all there is of it.
TEST_P(FailedCheck, NamesEveryFileTheCheckCovered) {
    const CheckCase& c = GetParam();
    if (!have_tool(c.packer.command)) GTEST_SKIP() << c.packer.command << " is not installed";
    ExpectedArchive a;
    a.dir("etc").file("etc/one", noise(3000, 1)).file("two", noise(70000, 2));
    a.file("three", "small\n");
    uint64_t empty_data = (a.archive.size() + 110 + 6 + 3) / 4 * 4;
    a.archive.typed("empty", 0100644);
    a.lines += file_line("empty", 0, 6, empty_data);
    a.tree["empty"] = "";
    a.archive.trailer();
    std::string stream = packed(c.packer, a.bytes());
    stream[c.check_at(stream)] ^= 0x01;
    ScratchDir in;
    write_file(in / "img", stream);

    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        ScratchDir out;
        ToolResult r = run_tool({"--threads", std::to_string(threads), in / "img"}, out.path());

        EXPECT_EQ(r.out.substr(0, r.out.find("Warning: ")), opening(in / "img") +
                                                                 unpacking_line(c.packer.name, 0) + a.lines +
                                                                 kTrailerLine);
        EXPECT_EQ(damage_block(r.out, c.packer.name),
                  kContinueAction + expected_notes({"etc/one", "two", "three", "empty"}, c.packer.name));
        EXPECT_NE(r.out.find("Note: Made 0 files and 1 directories, 0 entries not made"), std::string::npos) << r.out;
        EXPECT_EQ(r.status, 3);
        EXPECT_TRUE(read_tree(out.path()) == a.tree);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FailedCheck,
    ::testing::Values(CheckCase{"GzipCrc", {"gzip", "gzip", "gzip -9 -n -c"}, gzip_check},
                      CheckCase{"ZstdContentChecksum", {"zstd", "zstd", "zstd -q -c --check"}, frame_check},
                      CheckCase{"Lz4ContentChecksum", {"lz4", "lz4", "lz4 -q -c --content-size"}, frame_check},
                      CheckCase{"XzBlockCheck", {"xz", "xz", "xz -c --check=crc64"}, xz_block_check}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return info.param.title; });

// Members are checked one by one: a failed second member names its own
// files only, and those of the first, whose check held, count as made.
TEST(FailedCheck, NamesOnlyTheFilesOfTheMemberThatFailed) {
    const Packer gzip{"gzip", "gzip", "gzip -n -c"};
    if (!have_tool(gzip.command)) GTEST_SKIP() << "gzip is not installed";
    ExpectedArchive a;
    a.file("first/a", noise(5000, 3)).file("first/b", noise(4000, 4));
    size_t split = a.bytes().size();
    a.file("second/c", noise(6000, 5)).file("second/d", "d\n");
    a.archive.trailer();
    std::string second = packed(gzip, a.bytes().substr(split));
    second[gzip_check(second)] ^= 0x40;
    std::string stream = packed(gzip, a.bytes().substr(0, split)) + second;
    ScratchDir in;
    write_file(in / "img", stream);

    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        ScratchDir out;
        ToolResult r = run_tool({"--threads", std::to_string(threads), in / "img"}, out.path());

        EXPECT_EQ(damage_block(r.out, "gzip"), kContinueAction + expected_notes({"second/c", "second/d"}, "gzip"));
        EXPECT_EQ(r.out.find("first/a may hold"), std::string::npos);
        EXPECT_NE(r.out.find("Note: Made 2 files and 0 directories, 0 entries not made"), std::string::npos) << r.out;
        EXPECT_EQ(r.status, 3);
        EXPECT_TRUE(read_tree(out.path()) == a.tree);
    }
}

// Intact, the same streams name nothing and end 0.
TEST(FailedCheck, IntactStreamsNameNothing) {
    const Packer gzip{"gzip", "gzip", "gzip -n -c"};
    if (!have_tool(gzip.command)) GTEST_SKIP() << "gzip is not installed";
    ExpectedArchive a;
    a.file("a", noise(5000, 6)).file("b", "b\n");
    size_t split = a.bytes().size();
    a.file("c", noise(100, 7));
    a.archive.trailer();
    std::string stream = packed(gzip, a.bytes().substr(0, split)) + packed(gzip, a.bytes().substr(split));
    ScratchDir in, out;
    write_file(in / "img", stream);

    ToolResult r = run_tool({in / "img"}, out.path());

    EXPECT_EQ(r.out.find("may hold wrong bytes"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(read_tree(out.path()) == a.tree);
}

}  // namespace
