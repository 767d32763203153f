/*
 * Builds cpio archives in memory, runs the extraction tool on them in scratch directories, and
 * compares the printed lines, the exit status and the files left behind. Expected text is put
 * together in the order the tool prints it: an opening, one line per entry, then an ending with
 * the largest size and the counts. The status is 0 for a whole run, 3 when an entry was passed
 * over and 1 when the run stopped early. Many sizes follow from the layout: a header takes 110
 * bytes, name and data are padded to multiples of 4, and the source is read in windows of 30000
 * bytes.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

#include <filesystem>

#include "support/archive_builder.h"
#include "support/expected_archive.h"
#include "support/expected_lines.h"
#include "support/system_reason.h"
#include "support/tool_runner.h"
#include "support/case_names.h"

using namespace testing_support;

namespace {


// Maps each of the 256 byte values to itself, so a run that converts the code page still has to
// make and print names unchanged.
std::string identity_table() {
    std::string t;
    for (int b = 0; b < 256; ++b) t += static_cast<char>(b);
    return t;
}

// --- data cut off by the end of the source -------------------------------

struct CutCase {
    // The header promises declared bytes and the source holds only present of them; present must
    // stay below declared, or nothing is cut.
    uint32_t declared;
    uint32_t present;
};

// Becomes part of the test's name, where gtest takes only letters, digits and underscores and
// wants no duplicates: {100, 40} gives Declared100Present40.
std::string case_name(const CutCase& c) {
    return "Declared" + std::to_string(c.declared) + "Present" + std::to_string(c.present);
}
// Without this overload gtest would print a failing parameter as raw bytes.
void PrintTo(const CutCase& c, std::ostream* os) { *os << case_name(c); }

class DataCutOff : public ::testing::TestWithParam<CutCase> {};

TEST_P(DataCutOff, StopsWithP1AndKeepsExactlyTheBytesThere) {
    const CutCase& c = GetParam();
    std::string data = binary_data(c.declared, 4);
    // The header and the two-byte name "f" fill 112 bytes, which needs no padding, so the cut
    // falls inside the data: {100, 40} leaves a source of 152 bytes.
    std::string archive = ArchiveBuilder().file("f", data).bytes().substr(0, 112 + c.present);
    ScratchDir in, out;
    write_file(in / "in.cpio", archive);

    ToolResult r = run_tool({in / "in.cpio"}, out.path());

    // The entry line still shows the declared size, as it is printed from the header. The cut file
    // is missing from the closing counts, though its bytes stay on disk; with none present, an
    // empty file remains.
    EXPECT_EQ(r.out, opening(in / "in.cpio") + file_line("f", c.declared, 2, 112) + kP1 + stop_end({}));
    EXPECT_EQ(r.status, 1);
    std::map<std::string, std::string> want{{"f", data.substr(0, c.present)}};
    EXPECT_EQ(read_tree(out.path()), want);
}

// Data starts at 112, so 29888 bytes fill the first window exactly.
INSTANTIATE_TEST_SUITE_P(Cuts, DataCutOff,
                         ::testing::Values(CutCase{10, 0}, CutCase{100, 40}, CutCase{29889, 29888},
                                           CutCase{50000, 35000}, CutCase{90000, 89888}, CutCase{100000, 99999}),
                         ByCaseName());

// --- files of many windows ---------------------------------------------

class LargeFile : public ::testing::TestWithParam<uint32_t> {};

TEST_P(LargeFile, IsWrittenWholeAndTheArchiveGoesOn) {
    uint32_t size = GetParam();
    ExpectedArchive e;
    // Small entries stand on both sides of the big one. If the position were lost while crossing
    // windows, "after" would not be found or would hold the wrong bytes.
    e.file("small", "s").dir("d").file("d/big", binary_data(size, 5)).file("after", "tail");
    e.archive.trailer();
    ScratchDir in, out;
    write_file(in / "in.cpio", e.bytes());

    ToolResult r = run_tool({in / "in.cpio"}, out.path());

    EXPECT_EQ(r.out, opening(in / "in.cpio") + e.lines + trailer_end(size, e.made));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_tree(out.path()), e.tree);
}

// Sizes lie below, at and above multiples of the 30000-byte window. As the data starts partway
// into a window, even 29000 bytes can run over into the next one.
INSTANTIATE_TEST_SUITE_P(Sizes, LargeFile, ::testing::Values(29000u, 30000u, 45000u, 60001u, 250007u),
                         ::testing::PrintToStringParamName());

// --- what follows the last entry ------------------------------------------

struct TailCase {
    bool trailer;  // the archive ends with a trailer entry
    bool last_is_file;
    size_t after;  // bytes of source after the last entry's name or data
    // The order of the enumerators must match the endings array in case_name, which is indexed by
    // them.
    enum Ending { notes, plain, truncated } ending;
};

std::string case_name(const TailCase& c) {
    static const char* const endings[] = {"Notes", "Plain", "Truncated"};
    return std::string(c.trailer ? "Trailer" : "NoTrailer") + (c.last_is_file ? "AfterFile" : "AfterDir") +
           std::to_string(c.after) + endings[c.ending];
}
void PrintTo(const TailCase& c, std::ostream* os) { *os << case_name(c); }

class ArchiveEnd : public ::testing::TestWithParam<TailCase> {};

TEST_P(ArchiveEnd, EndsTheRunAsTheRemainderDecides) {
    const TailCase& c = GetParam();
    ExpectedArchive e;
    e.dir("d");
    // Four bytes of data end on a multiple of 4, as does the directory entry of 112 bytes. No
    // padding is added after either, so the count in after starts right at the end of the data or
    // name.
    if (c.last_is_file) e.file("d/f", "abcd");
    std::string bytes = e.bytes();
    std::string lines = e.lines;
    if (c.trailer) {
        // A trailer is a 110-byte header and an 11-byte name with its NUL, 121 in all. Cutting
        // there leaves out the padding, so c.after alone sets how much follows.
        bytes += ArchiveBuilder().trailer().bytes().substr(0, 121);  // no padding after the name
        lines += dir_line("TRAILER!!!");
    }
    bytes += std::string(c.after, '\0');
    ScratchDir in, out;
    write_file(in / "in.cpio", bytes);

    ToolResult r = run_tool({in / "in.cpio"}, out.path());

    // Only d/f has data, so the largest size is its 4 bytes, or 0 when the archive holds just the
    // directory.
    uint64_t largest = c.last_is_file ? 4 : 0;
    std::string expected = opening(in / "in.cpio") + lines;
    Made made = e.made;
    // NUL bytes that fill out the block after a trailer are no junk; without one they are.
    if (c.ending == TailCase::plain && !c.trailer) {
        // The junk runs to the end of the source, so the skip ends at the source's full size. It
        // is counted and reported but leaves the status at 0.
        made.skipped = c.after;
        expected += skipped_line(c.after, bytes.size());
    }
    if (c.ending == TailCase::notes)
        expected += "Note: TRAILER!!! signature found near the end of file\nNote: Extracting complite \n" +
                    plain_end(largest, made);
    if (c.ending == TailCase::plain) expected += plain_end(largest, made);
    // Without a trailer, a remainder shorter than a 110-byte header means a truncated archive: 109
    // bytes stop the run with status 1, while 110 are scanned as junk and end it with 0.
    if (c.ending == TailCase::truncated) expected += std::string(kTruncated) + stop_end(made);
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.status, c.ending == TailCase::truncated ? 1 : 0);
    EXPECT_EQ(read_tree(out.path()), e.tree);
}

INSTANTIATE_TEST_SUITE_P(
    Tails, ArchiveEnd,
    ::testing::Values(TailCase{true, true, 0, TailCase::notes}, TailCase{true, true, 50, TailCase::notes},
                      TailCase{true, false, 109, TailCase::notes}, TailCase{true, true, 110, TailCase::notes},
                      TailCase{true, true, 999, TailCase::notes},
                      // 1000 bytes or more: another archive may follow, so the scan runs on.
                      TailCase{true, true, 1000, TailCase::plain}, TailCase{true, false, 5000, TailCase::plain},
                      TailCase{false, true, 0, TailCase::truncated}, TailCase{false, true, 109, TailCase::truncated},
                      TailCase{false, false, 50, TailCase::truncated}, TailCase{false, true, 110, TailCase::plain},
                      TailCase{false, false, 2000, TailCase::plain}),
    ByCaseName());

// --- archives placed one after the other ---------------------------------

class BackToBack : public ::testing::TestWithParam<size_t> {};

// However little follows the first trailer, a header in it is another archive.
TEST_P(BackToBack, SecondIsExtractedHoweverShort) {
    size_t second_data = GetParam();
    ExpectedArchive first;
    first.dir("a").file("a/x", "first");
    first.archive.trailer();
    ExpectedArchive second;
    // Printed data positions count from the start of the source, so the second archive's expected
    // lines must be shifted by the length of the first.
    second.base = first.bytes().size();
    // The second archive has no entry for directory a. Its a/y must land beside a/x in the
    // directory made by the first.
    second.file("b", binary_data(second_data, 6)).file("a/y", "second");
    second.archive.trailer();
    ScratchDir in, out;
    write_file(in / "in.cpio", first.bytes() + second.bytes());

    ToolResult r = run_tool({in / "in.cpio"}, out.path());

    // The first trailer shows up as an ordinary directory line, and only the second one closes the
    // run. The counts of both archives are added. The 6 bytes of "second" can't be the largest,
    // since second_data is at least 10.
    EXPECT_EQ(r.out, opening(in / "in.cpio") + first.lines + dir_line("TRAILER!!!") + second.lines +
                         trailer_end(std::max<uint64_t>(5, second_data), first.made + second.made));
    auto want = first.tree;
    want.insert(second.tree.begin(), second.tree.end());
    EXPECT_EQ(read_tree(out.path()), want);
    EXPECT_EQ(r.status, 0);
}

// The second archive is 360 bytes plus its file rounded up to 4: 636 keeps all
// of it within 1000 bytes of the first trailer, 637 does not.
INSTANTIATE_TEST_SUITE_P(SecondSizes, BackToBack, ::testing::Values(10u, 636u, 637u, 800u, 40000u),
                         ::testing::PrintToStringParamName());

// Junk after a trailer near the end holds no header: the run ends there.
TEST(BackToBack, JunkAfterTheTrailerEndsTheRunThere) {
    // The three cases are a fragment shorter than a header, a full 110 bytes starting with a
    // different cpio magic, and a long run of a digit that headers contain. All stay under the
    // 1000 bytes from which the scan would run on.
    for (const std::string& junk : {std::string("0707"), std::string("070707") + std::string(104, '0'),
                                    std::string(800, '7')}) {
        ExpectedArchive e;
        e.file("x", "data");
        e.archive.trailer().raw(junk);
        ScratchDir in, out;
        write_file(in / "in.cpio", e.bytes());

        ToolResult r = run_tool({in / "in.cpio"}, out.path());

        EXPECT_EQ(r.out, opening(in / "in.cpio") + e.lines + trailer_end(4, e.made)) << junk;
        EXPECT_EQ(r.status, 0);
    }
}

// --- targets that cannot be opened ----------------------------------------

struct ClashCase {
    bool ignore_errors;
    uint32_t data_size;
};

std::string case_name(const ClashCase& c) {
    return (c.ignore_errors ? "Ignoring" : "Waiting") + std::to_string(c.data_size);
}
void PrintTo(const ClashCase& c, std::ostream* os) { *os << case_name(c); }

class FileAfterSameNamedDirectory : public ::testing::TestWithParam<ClashCase> {};

TEST_P(FileAfterSameNamedDirectory, WarnsPassesTheDataOverAndGoesOn) {
    const ClashCase& c = GetParam();
    ArchiveBuilder a;
    a.dir("q").file("q", binary_data(c.data_size, 7));
    // Position of r's data: the end of q's data plus 112 for header and name, rounded up to 4.
    // With 4 bytes in q this is 228 + 112 = 340.
    uint64_t r_at = (a.size() + 112 + 3) / 4 * 4;
    a.file("r", "rr").trailer();
    ScratchDir in, out;
    write_file(in / "in.cpio", a.bytes());
    write_file(in / "table", identity_table());
    std::vector<std::string> args{in / "in.cpio"};
    // The opening is spelled out here because the extra arguments add two notes between the banner
    // and the source line.
    std::string start = kBanner;
    if (c.ignore_errors) {
        args.insert(args.end(), {in / "table", "ignore_errors"});
        start += "Note: Errors will be ignored\nNote: Code page will be converted \n";
    }
    start += "Note: Source file - " + (in / "in.cpio") + " \nNote: Opened Handle 3 \n";

    ToolResult r = run_tool(args, out.path());

    // The data of the file q starts at 224, after two blocks of 112. Its size still counts as the
    // largest although the file is never made; the counts are one file, one directory and one
    // entry passed over.
    EXPECT_EQ(r.out, start + dir_line("q") + file_line("q", c.data_size, 2, 224) +
                         cannot_create(directory_in_the_way_note("q")) +
                         file_line("r", 2, 2, r_at) + trailer_end(c.data_size, {1, 1, 1}));
    EXPECT_EQ(r.status, 3);
    std::map<std::string, std::string> want{{"q", "<dir>"}, {"r", "rr"}};
    EXPECT_EQ(read_tree(out.path()), want);
}

INSTANTIATE_TEST_SUITE_P(Runs, FileAfterSameNamedDirectory,
                         ::testing::Values(ClashCase{false, 4}, ClashCase{true, 4}, ClashCase{false, 70000}),
                         ByCaseName());

// The file f is in the way of the directory f/g.txt needs: only that entry
// is passed over.
TEST(FileUnderFile, TheDirectoryInTheWayIsReportedAndTheRunGoesOn) {
    ArchiveBuilder a;
    a.file("f", "F").file("f/g.txt", "G").file("h", "H").trailer();
    ScratchDir in, out;
    write_file(in / "in.cpio", a.bytes());

    ToolResult r = run_tool({in / "in.cpio"}, out.path());

    // The error names "f", the path that could not become a directory, and not the entry f/g.txt.
    // The positions show that the data passed over is still stepped across: 236 + 1 rounds up to
    // 240, and 112 more gives 352.
    EXPECT_EQ(r.out, opening(in / "in.cpio") + file_line("f", 1, 2, 112) + file_line("f/g.txt", 1, 8, 236) +
                         dir_error(windows_mode() ? 183 : EEXIST) + failed_call_note("f", EEXIST, 183) +
                         kContinueAction + file_line("h", 1, 2, 352) +
                         trailer_end(1, {2, 0, 1}));
    EXPECT_EQ(r.status, 3);
    std::map<std::string, std::string> want{{"f", "F"}, {"h", "H"}};
    EXPECT_EQ(read_tree(out.path()), want);
}

// --- what an entry leaves behind ------------------------------------------

TEST(EntryOutput, EmptyFileIsMadeEmptyAndTrailingSlashIsAccepted) {
    ArchiveBuilder a;
    a.typed("e.txt", 0100644).dir("d/").file("d/x", "x").trailer();
    ScratchDir in, out;
    write_file(in / "in.cpio", a.bytes());

    ToolResult r = run_tool({in / "in.cpio"}, out.path());

    // The directory line keeps the slash as stored, while the tree holds plain "d". Its three-byte
    // name ends at 229 and is padded to 232, which puts the data of d/x at 348.
    EXPECT_EQ(r.out, opening(in / "in.cpio") + file_line("e.txt", 0, 6, 116) + dir_line("d/") +
                         file_line("d/x", 1, 4, 348) + trailer_end(1, {2, 1}));
    EXPECT_EQ(r.status, 0);
    std::map<std::string, std::string> want{{"e.txt", ""}, {"d", "<dir>"}, {"d/x", "x"}};
    EXPECT_EQ(read_tree(out.path()), want);
}

TEST(EntryOutput, ExistingTargetIsCutToTheEntrysData) {
    ExpectedArchive e;
    e.dir("d").file("d/a.txt", "new").file("b", "hello");
    e.archive.trailer();
    ScratchDir in, out;
    write_file(in / "in.cpio", e.bytes());
    std::filesystem::create_directory(out / "d");
    // Longer than the new data on purpose: if the target were overwritten without being cut, 4997
    // old bytes would remain after "new".
    write_file(out / "d/a.txt", std::string(5000, 'o'));
    write_file(out / "b", "previous contents");

    ToolResult r = run_tool({in / "in.cpio"}, out.path());

    EXPECT_EQ(r.out, opening(in / "in.cpio") + e.lines + trailer_end(5, e.made));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_tree(out.path()), e.tree);
}

struct DirFailCase {
    const char* title;
    std::string name;
    bool is_file;
    long error;  // errno of the failed mkdir
};

void PrintTo(const DirFailCase& c, std::ostream* os) { *os << c.title; }

class DirectoryCannotBeMade : public ::testing::TestWithParam<DirFailCase> {};

// A name the file system cannot take hurts that entry alone: it is passed
// over, data and all, and the entries after it are made.
TEST_P(DirectoryCannotBeMade, PassesTheEntryOverAndGoesOn) {
    const DirFailCase& c = GetParam();
    ArchiveBuilder a;
    a.dir("ok");
    // 40000 bytes are more than one window, so passing the entry over has to carry on across a
    // refill before "late" is found.
    if (c.is_file) a.file(c.name, binary_data(40000, 3));
    else a.dir(c.name);
    a.dir("late").trailer();
    ScratchDir in, out;
    write_file(in / "in.cpio", a.bytes());

    ToolResult r = run_tool({in / "in.cpio"}, out.path());

    // The entry "ok" ends at 116. The name of 302 characters and its NUL end at 529, so the data
    // starts at 532. Used only for the file case.
    uint64_t abs = (116 + 110 + c.name.size() + 1 + 3) / 4 * 4;
    std::string line = c.is_file ? file_line(c.name, 40000, c.name.size() + 1, abs) : dir_line(c.name);
    // Without a slash, find gives npos and substr keeps the whole name, so one expression serves
    // both cases.
    std::string made_as = c.name.substr(0, c.name.find('/'));  // the directory whose mkdir failed
    EXPECT_EQ(r.out, opening(in / "in.cpio") + dir_line("ok") + line + dir_error(c.error) +
                         failed_call_note(made_as, static_cast<int>(c.error), 0) + kContinueAction +
                         dir_line("late") + trailer_end(c.is_file ? 40000 : 0, {0, 2, 1}));
    EXPECT_EQ(r.status, 3);
    std::map<std::string, std::string> want{{"ok", "<dir>"}, {"late", "<dir>"}};
    EXPECT_EQ(read_tree(out.path()), want);
}

// Titles name the cases because the entry names are 300 characters long and one holds a slash,
// which gtest does not take in a test name.
INSTANTIATE_TEST_SUITE_P(
    Names, DirectoryCannotBeMade,
    ::testing::Values(DirFailCase{"OverlongDirectory", std::string(300, 'n'), false, ENAMETOOLONG},
                      DirFailCase{"OverlongParent", std::string(300, 'n') + "/x", true, ENAMETOOLONG}),
    [](const ::testing::TestParamInfo<DirFailCase>& info) { return info.param.title; });

// A file size limit makes the write come up short, as a full disk would.
TEST(EntryOutput, FailedWriteStopsTheRun) {
    if (windows_mode()) GTEST_SKIP() << "POSIX file size limit";
    ArchiveBuilder a;
    a.file("full", "data").file("after", "x").trailer();
    ScratchDir in, out;
    write_file(in / "in.cpio", a.bytes());

    // With a limit of 2, the first two of the four bytes are written and the rest fails with
    // EFBIG. Unlike a target that can't be opened, this ends the run: status 1, the partial file
    // stays and "after" is never begun.
    ToolResult r = run_with_file_size_limit(2, {in / "in.cpio"}, out.path());

    EXPECT_EQ(r.out, opening(in / "in.cpio") + file_line("full", 4, 5, 116) +
                         "Error: Target - fail to write required data\n" + failed_call_note("full", EFBIG, 0) +
                         stop_end({}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(out / "full"), "da");
    EXPECT_FALSE(std::filesystem::exists(out / "after"));
}

// One junk byte puts the window's positions 1 off the archive's alignment, so a
// name whose size runs to 29999 has its padding end past the full window: the
// data starts in the next window and must still be found there.
TEST(EntryOutput, PaddingPastAFullWindowIsSkippedInTheNext) {
    const uint32_t namesize = 29888;  // header at 1: the name ends at window byte 29999
    std::string name = std::string("f.txt") + '\0';
    // The name field is "f.txt" filled up with NULs, so the name stays short while its size
    // reaches the edge of the window.
    name += std::string(namesize - name.size(), '\0');
    EntryFields layout{"", "hello"};
    char field[9];
    std::snprintf(field, sizeof field, "%08X", namesize);
    layout.namesize_field = field;
    // One junk byte, 110 of header and 29888 of name reach 29999. The two padding bytes are
    // therefore split, one at the end of the first window and one at the start of the next.
    std::string archive = std::string(1, '\0') + header(layout) + name + std::string(2, '\0') + "hello";
    ASSERT_EQ(archive.size(), 30001u + 5u);  // data starts at source byte 30001
    // Three NULs pad the five data bytes to 8, so the trailer's header is aligned relative to the
    // archive's own start at byte 1.
    archive += ArchiveBuilder().raw(std::string(3, '\0')).trailer().bytes();
    ScratchDir in, out;
    write_file(in / "in.cpio", archive);

    ToolResult r = run_tool({in / "in.cpio"}, out.path());

    const std::string adjusted = "Note: Absolute file postion pointer was ajusted. Source file is really broken!\n";
    std::string start = opening(in / "in.cpio") + skipped_line(1, 1) + adjusted + adjusted + adjusted;
    EXPECT_EQ(r.out.substr(0, start.size()), start);
    // The printed position is 30004, the next multiple of 4, though the data lies at 30001. The
    // comparison of the file's contents is what shows that the right bytes were read.
    EXPECT_NE(r.out.find(file_line("f.txt", 5, namesize, 30004)), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(out / "f.txt"), "hello");
}

}  // namespace
