#include <gtest/gtest.h>

#include <cstdlib>

#include "support/archive_builder.h"
#include "support/expected_archive.h"
#include "support/tool_runner.h"
#include "support/case_names.h"

using namespace testing_support;

namespace {

const char* const kAdjusted = "Note: Absolute file postion pointer was ajusted. Source file is really broken!\n";

std::string repeat(const std::string& s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

struct JunkCase {
    std::string junk;
    size_t adjustments;  // alignment notes printed before the first entry
    size_t warnings;     // seven-line blocks for long stretches without a header
};

std::string case_name(const JunkCase& c) {
    char first = c.junk[0];
    return std::to_string(c.junk.size()) + "BytesOf" + (first == '\0' ? std::string("Nul") : std::string(1, first));
}
void PrintTo(const JunkCase& c, std::ostream* os) { *os << case_name(c); }

class JunkBeforeArchive : public ::testing::TestWithParam<JunkCase> {};

// The archive's own offsets shift by the junk rounded up to 4: the tool
// treats the found header as aligned.
TEST_P(JunkBeforeArchive, IsPassedOverAndTheArchiveExtracts) {
    const JunkCase& c = GetParam();
    ExpectedArchive e;
    e.base = (c.junk.size() + 3) / 4 * 4;
    e.dir("d").file("d/a.txt", "0123456789").file("b", binary_data(70000, 1));
    e.archive.trailer().pad_to(512);
    ScratchDir in, out;
    write_file(in / "in.cpio", c.junk + e.bytes());

    ToolResult r = run_tool({in / "in.cpio"}, out.path());

    // The junk is reported once the header ends the pass, before its alignment.
    EXPECT_EQ(r.out, opening(in / "in.cpio") + repeat(kNoSignature, c.warnings) +
                         skipped_line(c.junk.size(), c.junk.size()) + repeat(kAdjusted, c.adjustments) + e.lines +
                         trailer_end(70000, e.made + Made{0, 0, 0, c.junk.size()}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_tree(out.path()), e.tree);
}

INSTANTIATE_TEST_SUITE_P(
    Stretches, JunkBeforeArchive,
    ::testing::Values(JunkCase{"J", 3, 0}, JunkCase{"JJ", 2, 0}, JunkCase{"JJJ", 1, 0},
                      JunkCase{"JJJJ", 0, 0}, JunkCase{"0770", 0, 0}, JunkCase{"07070", 3, 0},
                      // 100000 positions passed are allowed; the 100001st warns.
                      JunkCase{std::string(100000, '\0'), 0, 0}, JunkCase{std::string(100004, '\0'), 0, 1},
                      JunkCase{std::string(100001, '\0'), 3, 1}, JunkCase{std::string(200000, '\0'), 0, 1},
                      JunkCase{std::string(200004, '\0'), 0, 2},
                      // A '0' at every position makes each one a candidate.
                      JunkCase{std::string(100004, '0'), 0, 1}),
    ByCaseName());

struct MagicCase {
    const char* title;
    const char* magic;
    bool accepted;
};

void PrintTo(const MagicCase& c, std::ostream* os) { *os << c.title; }

class SecondEntryMagic : public ::testing::TestWithParam<MagicCase> {};

TEST_P(SecondEntryMagic, DecidesWhetherTheRunGoesOn) {
    const MagicCase& c = GetParam();
    ArchiveBuilder a;
    a.dir("d").entry({"d/x", "data", c.magic}).trailer();
    ScratchDir in, out;
    write_file(in / "in.cpio", a.bytes());

    ToolResult r = run_tool({in / "in.cpio"}, out.path());

    std::map<std::string, std::string> want{{"d", "<dir>"}};
    if (c.accepted) {
        EXPECT_EQ(r.out, opening(in / "in.cpio") + dir_line("d") + file_line("d/x", 4, 4, 228) + trailer_end(4, {1, 1}));
        EXPECT_EQ(r.status, 0);
        want["d/x"] = "data";
    } else {
        EXPECT_EQ(r.out, opening(in / "in.cpio") + dir_line("d") +
                             "Error: 070707 format cpio data not supported\n" + stop_end({0, 1}));
        EXPECT_EQ(r.status, 1);
    }
    EXPECT_EQ(read_tree(out.path()), want);
}

INSTANTIATE_TEST_SUITE_P(Magics, SecondEntryMagic,
                         ::testing::Values(MagicCase{"Plain", "070701", true}, MagicCase{"WithChecksum", "070702", true},
                                           // A newc header whose signature was damaged into the old one's.
                                           MagicCase{"DamagedIntoOldAscii", "070707", true}),
                         [](const ::testing::TestParamInfo<MagicCase>& info) { return info.param.title; });

// NULs after a trailer fill a tape block or a flash partition: however many,
// they warn of nothing and wait for no key; junk after them still does.
TEST(TrailerFill, CountsTowardNoWarning) {
    struct Case {
        size_t nuls;
        std::string junk;
        size_t warnings;
    };
    for (const Case& c : {Case{300000, "", 0}, Case{2500000, "", 0}, Case{300000, std::string(250000, 'x'), 2}}) {
        ExpectedArchive e;
        e.file("x", "data");
        e.archive.trailer().raw(std::string(c.nuls, '\0') + c.junk);
        ScratchDir in, out;
        write_file(in / "in.cpio", e.bytes());

        ToolResult r = run_tool({in / "in.cpio"}, out.path());

        EXPECT_EQ(count_of(r.out, kNoSignature), c.warnings) << c.nuls << " " << c.junk.size() << "\n" << r.out;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_tree(out.path()), e.tree);
    }
}

// A real header of the old layout is refused, first or after newc entries.
TEST(OldAsciiArchive, IsRefusedAtItsHeader) {
    for (bool after_newc : {false, true}) {
        ArchiveBuilder a;
        if (after_newc) a.dir("d");
        a.raw(old_ascii_entry("x", "data") + old_ascii_entry("TRAILER!!!", ""));
        ScratchDir in, out;
        write_file(in / "in.cpio", a.bytes());

        ToolResult r = run_tool({in / "in.cpio"}, out.path());

        EXPECT_EQ(r.out, opening(in / "in.cpio") + (after_newc ? dir_line("d") : "") +
                             "Error: 070707 format cpio data not supported\n" + stop_end({0, after_newc ? 1ul : 0ul}));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(read_tree(out.path()).size(), after_newc ? 1u : 0u);
    }
}

// GNU cpio's own old-layout archive is refused the same way.
TEST(OldAsciiArchive, WrittenByGnuCpioIsRefused) {
    if (std::system("command -v cpio >/dev/null 2>&1") != 0) GTEST_SKIP() << "cpio is not installed";
    ScratchDir tree, in, out;
    write_file(tree / "f", "old layout");
    std::string command = "cd '" + tree.path() + "' && echo f | cpio -o -H odc --quiet > '" + (in / "in.cpio") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);

    ToolResult r = run_tool({in / "in.cpio"}, out.path());

    EXPECT_EQ(r.out, opening(in / "in.cpio") + "Error: 070707 format cpio data not supported\n" + stop_end({}));
    EXPECT_EQ(r.status, 1);
}

// Zeros place the archive's first signature at `lead`; the first window
// ends at 30000, so some of these headers straddle it.
class HeaderNearWindowEnd : public ::testing::TestWithParam<size_t> {};

TEST_P(HeaderNearWindowEnd, IsFoundWithItsWholeName) {
    size_t lead = GetParam();
    ExpectedArchive e;
    e.base = lead;
    std::string deep = std::string(200, 'p') + "/" + std::string(200, 'q') + "/" + std::string(200, 'r');
    e.dir(deep).file(deep + "/f", "contents").file("g", binary_data(1000, 2));
    e.archive.trailer();
    ScratchDir in, out;
    write_file(in / "in.cpio", std::string(lead, '\0') + e.bytes());

    ToolResult r = run_tool({in / "in.cpio"}, out.path());

    EXPECT_EQ(r.out, opening(in / "in.cpio") + skipped_line(lead, lead) + e.lines +
                         trailer_end(1000, e.made + Made{0, 0, 0, lead}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_tree(out.path()), e.tree);
}

INSTANTIATE_TEST_SUITE_P(Leads, HeaderNearWindowEnd,
                         ::testing::Values(28884u, 28888u, 29000u, 29392u, 29888u, 29992u, 29996u, 59996u),
                         ::testing::PrintToStringParamName());

// A file whose data ends at or just before the window's end puts the next
// header at the very front of the next window.
class HeaderAtWindowFront : public ::testing::TestWithParam<size_t> {};

TEST_P(HeaderAtWindowFront, IsFound) {
    size_t first_size = GetParam();
    ExpectedArchive e;
    e.file("a", binary_data(first_size, 3)).file("b", "bee").dir("c");
    e.archive.trailer();
    ScratchDir in, out;
    write_file(in / "in.cpio", e.bytes());

    ToolResult r = run_tool({in / "in.cpio"}, out.path());

    EXPECT_EQ(r.out, opening(in / "in.cpio") + e.lines + trailer_end(first_size, e.made));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_tree(out.path()), e.tree);
}

// Data starts at 112: 29888 bytes end exactly at 30000, 59888 at 60000.
INSTANTIATE_TEST_SUITE_P(Sizes, HeaderAtWindowFront, ::testing::Values(29885u, 29887u, 29888u, 59887u, 59888u),
                         ::testing::PrintToStringParamName());


// --- bytes the scan passes over are reported once the pass ends ------------

struct PassCase {
    const char* title;
    bool after_trailer;  // the bytes follow a trailer, with more archive after them
    std::string passed;  // bytes between the entry's padding and the next header
    unsigned long long reported;
};

void PrintTo(const PassCase& c, std::ostream* os) { *os << c.title; }

class PassedBytes : public ::testing::TestWithParam<PassCase> {};

// "abc" leaves one byte of padding, which is the entry's and never reported.
TEST_P(PassedBytes, AreReportedUnlessPaddingOrTrailerFill) {
    const PassCase& c = GetParam();
    ExpectedArchive e;
    e.dir("d").file("d/a", "abc");
    if (c.after_trailer) {
        e.archive.trailer();
        e.lines += dir_line("TRAILER!!!");
    }
    uint64_t next_at = e.archive.size() + c.passed.size();
    e.archive.raw(c.passed);
    if (c.reported > 0) e.lines += skipped_line(c.reported, next_at);
    e.file("b", "bee").dir("c");
    e.archive.trailer();
    e.made.skipped = c.reported;
    ScratchDir in, out;
    write_file(in / "in.cpio", e.bytes());

    ToolResult r = run_tool({in / "in.cpio"}, out.path());

    EXPECT_EQ(r.out, opening(in / "in.cpio") + e.lines + trailer_end(3, e.made));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_tree(out.path()), e.tree);
}

INSTANTIATE_TEST_SUITE_P(
    Stretches, PassedBytes,
    ::testing::Values(PassCase{"NothingBetween", false, "", 0}, PassCase{"JunkBetweenEntries", false, std::string(5000, 'J'), 5000},
                      PassCase{"NulsBetweenEntries", false, std::string(4000, '\0'), 4000},
                      PassCase{"NulFillAfterTrailer", true, std::string(2000, '\0'), 0},
                      PassCase{"JunkAfterTrailerFill", true, std::string(512, '\0') + std::string(1000, 'J'), 1000},
                      PassCase{"NulsAfterJunkAfterTrailer", true, std::string(1000, 'J') + std::string(200, '\0'), 1200},
                      PassCase{"AcrossWindows", false, std::string(70000, 'J'), 70000}),
    [](const ::testing::TestParamInfo<PassCase>& info) { return info.param.title; });

// Entries overwritten in place: the two lost are reported as the bytes they held.
TEST(PassedBytes, OverwrittenEntriesAreReportedAsOneStretch) {
    ExpectedArchive e;
    e.file("a", "aaaa");
    std::string lost = ArchiveBuilder().file("b", binary_data(1800, 4)).file("c", binary_data(1900, 5)).bytes();
    uint64_t next_at = e.archive.size() + lost.size();
    e.archive.raw(std::string(lost.size(), 'X'));
    e.lines += skipped_line(lost.size(), next_at);
    e.file("d", "dddd");
    e.archive.trailer();
    e.made.skipped = lost.size();
    ScratchDir in, out;
    write_file(in / "in.cpio", e.bytes());

    ToolResult r = run_tool({in / "in.cpio"}, out.path());

    EXPECT_EQ(r.out, opening(in / "in.cpio") + e.lines + trailer_end(4, e.made));
    EXPECT_EQ(read_tree(out.path()), e.tree);
}

// Without a trailer the pass ends at the end of the source.
TEST(PassedBytes, JunkAtTheEndIsReportedAtTheEnd) {
    ExpectedArchive e;
    e.file("a", "aaaa");
    e.archive.raw(std::string(3000, 'J'));
    e.made.skipped = 3000;
    ScratchDir in, out;
    write_file(in / "in.cpio", e.bytes());

    ToolResult r = run_tool({in / "in.cpio"}, out.path());

    EXPECT_EQ(r.out, opening(in / "in.cpio") + e.lines + skipped_line(3000, e.bytes().size()) + plain_end(4, e.made));
    EXPECT_EQ(r.status, 0);
}

// However far alignment moved the offsets the tool counts, the pass that
// ends with the source names the source's own end.
TEST(PassedBytes, JunkAtTheEndIsReportedAtTheSourcesEnd) {
    for (size_t lead : {1u, 2u, 3u}) {
        ExpectedArchive e;
        e.base = 4;
        e.file("a", "aaaa");
        e.archive.raw(std::string(3000, 'J'));
        e.made.skipped = lead + 3000;
        std::string source = std::string(lead, 'J') + e.bytes();
        ScratchDir in, out;
        write_file(in / "in.cpio", source);

        ToolResult r = run_tool({in / "in.cpio"}, out.path());

        EXPECT_EQ(r.out, opening(in / "in.cpio") + skipped_line(lead, lead) + repeat(kAdjusted, 4 - lead) + e.lines +
                             skipped_line(3000, source.size()) + plain_end(4, e.made))
            << lead;
        EXPECT_EQ(r.status, 0);
    }
}

}  // namespace
