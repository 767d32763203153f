// Data of several windows from a regular file is moved by the kernel; from a
// pipe, or with a table loaded, it passes through the window. All three must
// print the same lines and leave the same bytes.
#include <gtest/gtest.h>

#include "support/archive_builder.h"
#include "support/expected_archive.h"
#include "support/expected_lines.h"
#include "support/tool_runner.h"

using namespace testing_support;

namespace {


struct Outcome {
    std::string lines;  // everything after the source notes
    int status;
    std::map<std::string, std::string> tree;
};

enum class Way { regular_file, pipe, identity_table };

Outcome extract(Way way, const std::string& archive) {
    ScratchDir in, out;
    write_file(in / "in.cpio", archive);
    ToolResult r;
    std::string source = in / "in.cpio";
    if (way == Way::pipe) {
        source = "/dev/stdin";
        r = run_tool_fed({source}, out.path(), archive);
    } else if (way == Way::identity_table) {
        std::string table;
        for (int b = 0; b < 256; ++b) table += static_cast<char>(b);
        write_file(in / "same.table", table);
        r = run_tool({source, in / "same.table"}, out.path());
    } else {
        r = run_tool({source}, out.path());
    }
    EXPECT_FALSE(r.timed_out);
    std::string want_opening = opening(source);
    if (way == Way::identity_table) want_opening.insert(std::string(kBanner).size(), kTableNote);
    EXPECT_EQ(r.out.substr(0, want_opening.size()), want_opening);
    return {r.out.substr(std::min(want_opening.size(), r.out.size())), r.status, read_tree(out.path())};
}

void expect_every_way(const std::string& archive, const Outcome& want) {
    for (Way way : {Way::regular_file, Way::pipe, Way::identity_table}) {
        SCOPED_TRACE(way == Way::regular_file ? "regular file" : way == Way::pipe ? "pipe" : "identity table");
        Outcome got = extract(way, archive);
        EXPECT_EQ(got.lines, want.lines);
        EXPECT_EQ(got.status, want.status);
        EXPECT_EQ(got.tree, want.tree);
    }
}

// Data of big/data.bin starts at 240, so 29760 bytes of it share the first window.
class WholeFile : public ::testing::TestWithParam<uint32_t> {};

TEST_P(WholeFile, SameLinesAndBytesAsThroughTheWindow) {
    ExpectedArchive e;
    e.dir("big").file("big/data.bin", binary_data(GetParam(), 7)).file("after.txt", "tail");
    e.archive.trailer().pad_to(512);
    expect_every_way(e.bytes(), {e.lines + trailer_end(e.largest, e.made), 0, e.tree});
}

// Ending inside a window, on a window's very end, only a byte past one, and
// after several pipefuls and chunks.
INSTANTIATE_TEST_SUITE_P(Sizes, WholeFile, ::testing::Values(100003u, 89760u, 89761u, 2000000u, 3u * 1048576u + 30001u),
                         ::testing::PrintToStringParamName());

TEST(WholeFile, OffsetsAfterTheKernelsPartAreTheWindowsOnes) {
    ExpectedArchive e;
    e.dir("big").file("big/data.bin", binary_data(100003, 7)).file("after.txt", "tail");
    e.archive.trailer().pad_to(512);
    Outcome got = extract(Way::regular_file, e.bytes());
    EXPECT_EQ(got.lines,
              "Creating directory: big \n"
              "Extracting: big/data.bin - 100003+13 bytes, abs 240 f0\n"
              "Extracting: after.txt - 4+10 bytes, abs 100364 1880c\n" +
                  trailer_end(100003, e.made));
}

// a.bin ends where b.bin's header puts b.bin's data 4096 bytes before the end
// of the 256th window, at 7680000: a page boundary, like the target offset of
// b.bin's kernel part, so that part goes by copy_file_range, a.bin's by splice.
TEST(WholeFile, PageAlignedKernelPartGivesTheSameLinesAndBytes) {
    ExpectedArchive e;
    e.file("a.bin", binary_data(7675672, 8)).file("b.bin", binary_data(300000, 9)).file("after.txt", "tail");
    e.archive.trailer().pad_to(512);
    ASSERT_NE(e.lines.find(file_line("b.bin", 300000, 6, 7675904)), std::string::npos) << e.lines;
    expect_every_way(e.bytes(), {e.lines + trailer_end(e.largest, e.made), 0, e.tree});
}

// cut.bin claims 200000 bytes from offset 120: 29880 in the first window, then
// the kernel is asked for 150000. Each cut leaves exactly what the source held.
class CutOff : public ::testing::TestWithParam<uint32_t> {};

TEST_P(CutOff, StopsWithP1HoldingExactlyTheBytesThere) {
    std::string data = binary_data(200000, 3);
    EntryFields layout{"cut.bin", data.substr(0, GetParam())};
    layout.filesize_field = "00030D40";
    std::string archive = ArchiveBuilder().entry(layout).bytes();
    ASSERT_EQ(archive.size(), 120u + GetParam());
    expect_every_way(archive, {file_line("cut.bin", 200000, 8, 120) + kP1 + stop_end({}), 1,
                               {{"cut.bin", data.substr(0, GetParam())}}});
}

// Inside the first window; the kernel's part cut mid-window and on a window's
// end; the kernel's part whole and the last window cut.
INSTANTIATE_TEST_SUITE_P(Cuts, CutOff, ::testing::Values(20000u, 74880u, 89880u, 186880u),
                         ::testing::PrintToStringParamName());

}  // namespace
