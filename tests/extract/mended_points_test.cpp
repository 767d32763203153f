// Where the tool deliberately does better than a literal reading would:
// unclamped sizes, unsigned 64-bit offsets, headers at window edges, broken
// name sizes, the trailer test, and names that climb out of the directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "support/archive_builder.h"
#include "support/expected_archive.h"
#include "support/expected_lines.h"
#include "support/system_reason.h"
#include "support/tool_runner.h"
#include "support/case_names.h"

using namespace testing_support;

namespace {


// --- sizes are unsigned 32-bit and never clamped -------------------------

struct SizeCase {
    // Goes into the header's file size as written, so the minus sign of two cases reaches the
    // decoder too.
    const char* field;
    uint64_t decoded;
};

// gtest accepts only letters, digits and underscores in a parameter's name, so a field such as
// -0000001 goes through name_part first.
std::string case_name(const SizeCase& c) { return "Field" + name_part(c.field); }
// gtest looks this up by the argument's type when it reports a failing case; without it the struct
// would be dumped as raw bytes.
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.field; }

class HugeFileSize : public ::testing::TestWithParam<SizeCase> {};

// The source is far shorter than the size, so everything after the name is
// the file's data, the later headers included, and the copy ends with P1.
TEST_P(HugeFileSize, IsPrintedUnsignedAndTakesTheRestOfTheSource) {
    const SizeCase& c = GetParam();
    ArchiveBuilder a;
    // The header takes 110 bytes and "f" with its NUL two more, so f's data begins at 112. Entry g
    // and the trailer are there to be swallowed: neither may show up in the output or the tree.
    a.entry({"f", "hello", "070701", c.field}).file("g", binary_data(40000, 8)).trailer();
    ScratchDir in, out;
    write_file(in / "in.cpio", a.bytes());

    ToolResult r = run_tool({in / "in.cpio"}, out.path());

    // The line prints the full decoded size although far fewer bytes follow. The counts in
    // stop_end stay zero because a file that ended short is not counted as made, even though it
    // remains on disk.
    EXPECT_EQ(r.out, opening(in / "in.cpio") + file_line("f", c.decoded, 2, 112) + kP1 + stop_end({}));
    EXPECT_EQ(r.status, 1);
    std::map<std::string, std::string> want{{"f", a.bytes().substr(112)}};
    EXPECT_EQ(read_tree(out.path()), want);
}

// 80000000 is the first size a signed 32-bit number would show as negative, and 7FFFFFFF the last
// it would not. A minus wraps modulo 2^32: -0000100 is minus 256 in hex, so 4294967296 - 256 =
// 4294967040.
INSTANTIATE_TEST_SUITE_P(Fields, HugeFileSize,
                         ::testing::Values(SizeCase{"FFFFFFFF", 4294967295u}, SizeCase{"80000000", 2147483648u},
                                           SizeCase{"7FFFFFFF", 2147483647u}, SizeCase{"-0000001", 4294967295u},
                                           SizeCase{"-0000100", 4294967040u}),
                         ByCaseName());

// A sparse source holds a file of nearly 4 GiB; a directory has its name, so
// the data is passed over and the run costs reading, not disk space.
TEST(OffsetsPastFourGiB, PrintRightAndTheFollowingEntryIsFound) {
    // A multiple of four, so no padding follows the data and the next header sits at exactly 112 +
    // big = 4294967392. Kept in 32 bits, that offset would wrap to 96.
    const uint64_t big = 0xFFFFFFF0u;
    ScratchDir in, out;
    std::string source = in / "in.cpio";
    write_file(source, ArchiveBuilder().entry({"t", "", "070701", "FFFFFFF0"}).bytes());
    std::string rest = ArchiveBuilder().file("after", "xyz").trailer().bytes();
    int fd = open(source.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // Writing this far past the end leaves a hole that reads as zeros, which stands for t's data
    // without taking up the disk.
    ASSERT_EQ(pwrite(fd, rest.data(), rest.size(), static_cast<off_t>(112 + big)), static_cast<ssize_t>(rest.size()));
    close(fd);
    std::filesystem::create_directory(out / "t");

    ToolResult r = run_tool({source}, out.path());

    // The data of "after" lies 116 bytes past its header: 110 plus the five letters and a NUL. The
    // largest size is still t's, although t was never made; the counts are one file, no directory
    // and one entry not made, and that last one turns the status into 3.
    EXPECT_EQ(r.out, opening(source) + file_line("t", big, 2, 112) + cannot_create(directory_in_the_way_note("t")) +
                         file_line("after", 3, 6, 112 + big + 116) + trailer_end(big, {1, 0, 1}));
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(read_file(out / "after"), "xyz");
}

// --- a name size that reaches past the data -------------------------------

struct NameSizeCase {
    const char* title;
    bool is_file;
    const char* field;
    // The file line prints this raw value, not the mended 2. A directory's line shows no name
    // size, so those cases leave it at 0.
    uint64_t decoded;
    size_t next_size;  // a large next file makes the window full
};

void PrintTo(const NameSizeCase& c, std::ostream* os) { *os << c.title; }

class BrokenNameSize : public ::testing::TestWithParam<NameSizeCase> {};

TEST_P(BrokenNameSize, MovesByTheNameAsFoundAndTheRunGoesOn) {
    const NameSizeCase& c = GetParam();
    ExpectedArchive e;
    if (c.is_file) {
        // The damaged entry goes straight into the archive, past ExpectedArchive's own
        // bookkeeping, so the lines, tree, largest size and counts must be brought up to date by
        // hand here and in the other branch.
        e.archive.entry({"f", "hello", "070701", nullptr, c.field});
        // The 2 is "f" and its NUL as found in the data. It also fixes where the contents start:
        // 110 + 2 = 112, whatever the field claims.
        e.lines += "Note: Damaged name size of f taken as 2 \n" + file_line("f", 5, c.decoded, 112);
        e.tree["f"] = "hello";
        e.largest = 5;
        ++e.made.files;
    } else {
        e.archive.entry({"d", "", "070701", nullptr, c.field});
        e.lines += "Note: Damaged name size of d taken as 2 \n" + dir_line("d");
        e.tree["d"] = "<dir>";
        ++e.made.dirs;
    }
    // Both entries are found only if the run moved on by the mended size: f's five bytes end at
    // 117, so g's header is due at 120. Moving by the decoded size would miss them.
    e.file("g", binary_data(c.next_size, 9)).dir("h");
    e.archive.trailer();
    ScratchDir in, out;
    write_file(in / "in.cpio", e.bytes());

    ToolResult r = run_tool({in / "in.cpio"}, out.path());

    EXPECT_EQ(r.out, opening(in / "in.cpio") + e.lines + trailer_end(e.largest, e.made));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_tree(out.path()), e.tree);
}

// With a next file of 5 bytes the whole source is shorter than 4096, so even 00001000 points past
// its end. With 40000 the source outgrows one 30000-byte window, and the claimed name reaches
// beyond a window that is full.
INSTANTIATE_TEST_SUITE_P(
    Fields, BrokenNameSize,
    ::testing::Values(NameSizeCase{"FileMinusOne", true, "-0000001", 4294967295u, 5},
                      NameSizeCase{"FileAllF", true, "FFFFFFFF", 4294967295u, 5},
                      NameSizeCase{"FilePastShortSource", true, "00001000", 4096, 5},
                      NameSizeCase{"FilePastFullWindow", true, "0000FFFF", 65535, 40000},
                      NameSizeCase{"DirectoryMinusOne", false, "-0000001", 0, 5},
                      NameSizeCase{"DirectoryPastShortSource", false, "00001000", 0, 5},
                      NameSizeCase{"DirectoryPastFullWindow", false, "7FFFFFFF", 0, 40000}),
    [](const ::testing::TestParamInfo<NameSizeCase>& info) { return info.param.title; });

// Names of 1000 bytes and more are kept whole, and the name size says where
// the entry goes on.
TEST(OverlongName, IsKeptWholeAndTheNextEntryIsFound) {
    // The overall names pass 1000 bytes while each component stays within the 255 bytes that
    // common file systems allow; the longest is y and 250 z, 251 bytes.
    std::string part(199, 'x');
    std::string long_dir = part + "/" + part + "/" + part + "/" + part + "/" + part + "/" + part;  // 1199
    std::string long_file = part + "/" + part + "/" + part + "/" + part + "/y" + std::string(250, 'z');  // 1051
    ArchiveBuilder a;
    a.dir(long_dir).file(long_file, "data").file("g", "gee").trailer();
    ScratchDir in, out;
    write_file(in / "in.cpio", a.bytes());

    ToolResult r = run_tool({in / "in.cpio"}, out.path());

    // Headers and data start on multiples of four, hence the + 3 before dividing. Here 110 + 1199
    // + 1 = 1310 rounds up to 1312, then 1312 + 110 + 1051 + 1 = 2474 to 2476, and g's data falls
    // on 2592 exactly.
    uint64_t file_header = (110 + long_dir.size() + 1 + 3) / 4 * 4;
    uint64_t file_data = (file_header + 110 + long_file.size() + 1 + 3) / 4 * 4;
    uint64_t g_data = (file_data + 4 + 110 + 2 + 3) / 4 * 4;
    // Only the listed directory counts as made; the five parents created on the way to it appear
    // in the tree below but not in the counts.
    EXPECT_EQ(r.out, opening(in / "in.cpio") + dir_line(long_dir) +
                         file_line(long_file, 4, long_file.size() + 1, file_data) + file_line("g", 3, 2, g_data) +
                         trailer_end(4, {2, 1}));
    EXPECT_EQ(r.status, 0);
    std::string four = part + "/" + part + "/" + part + "/" + part;
    std::map<std::string, std::string> want{{part, "<dir>"},
                                            {part + "/" + part, "<dir>"},
                                            {part + "/" + part + "/" + part, "<dir>"},
                                            {four, "<dir>"},
                                            {four + "/" + part, "<dir>"},
                                            {long_dir, "<dir>"},
                                            {long_file, "data"},
                                            {"g", "gee"}};
    EXPECT_EQ(read_tree(out.path()), want);
}

struct CutHeaderCase {
    size_t kept;  // bytes of the last header and name left in the source
    // What is printed after d's own line and before the closing counts.
    std::string tail;
    std::map<std::string, std::string> extra;  // created beside d
    unsigned long not_made = 0;
};

std::string case_name(const CutHeaderCase& c) { return "Kept" + std::to_string(c.kept); }
void PrintTo(const CutHeaderCase& c, std::ostream* os) { *os << case_name(c); }

class HeaderCutOff : public ::testing::TestWithParam<CutHeaderCase> {};

// The last header decodes from what is there, and nothing past it is read.
TEST_P(HeaderCutOff, EndsTheRunWithoutReadingPastTheData) {
    const CutHeaderCase& c = GetParam();
    ArchiveBuilder a;
    a.dir("d").file("g", "hello");
    ScratchDir in, out;
    // Entry d fills the first 112 bytes, so `kept` counts from the start of g's header.
    write_file(in / "in.cpio", a.bytes().substr(0, 112 + c.kept));

    ToolResult r = run_tool({in / "in.cpio"}, out.path());

    // The file count stays 0 even in the cases where g was created, since its five bytes never
    // arrived in full.
    EXPECT_EQ(r.out, opening(in / "in.cpio") + dir_line("d") + c.tail + stop_end({0, 1, c.not_made}));
    EXPECT_EQ(r.status, 1);
    std::map<std::string, std::string> want{{"d", "<dir>"}};
    want.insert(c.extra.begin(), c.extra.end());
    EXPECT_EQ(read_tree(out.path()), want);
}

// Once the name is whole with its NUL, at 112 bytes, g is created before its data is missed: 112
// leaves an empty file and 116 leaves "hell", the four bytes present. Both then end with P1, not
// with the truncated header's message.
INSTANTIATE_TEST_SUITE_P(
    Cuts, HeaderCutOff,
    ::testing::Values(
        CutHeaderCase{60, "Error: File is truncated. signature is incomplete, exiting \n", {}},
        CutHeaderCase{109, "Error: File is truncated. signature is incomplete, exiting \n", {}},
        // Header whole, name missing or without its NUL: cut off as well, and
        // nothing is made for it.
        CutHeaderCase{110, "Error: File is truncated. signature is incomplete, exiting \n", {}},
        CutHeaderCase{111, "Error: File is truncated. signature is incomplete, exiting \n", {}},
        CutHeaderCase{112, file_line("g", 5, 2, 224) + kP1, {{"g", ""}}},
        CutHeaderCase{116, file_line("g", 5, 2, 224) + kP1, {{"g", "hell"}}}),
    ByCaseName());

// --- headers near window edges ---------------------------------------------

// Long names put headers and names across every window boundary the source
// crosses; each must be found whole.
TEST(LongNames, NeverStopAtAWindowEdge) {
    ExpectedArchive e;
    for (int i = 0; i < 160; ++i) {
        // A letter, a number, then x up to `len` characters.
        auto part = [](char letter, int n, size_t len) {
            std::string p(1, letter);
            p += std::to_string(n);
            p.resize(len, 'x');
            return p;
        };
        // 37 and 120 share no factor, so the lengths run through all 120 values before repeating,
        // and the headers drift across the window edges instead of keeping one distance. The
        // longest, 999, still fits a 1000-byte name buffer with its NUL.
        size_t length = 880 + (static_cast<size_t>(i) * 37) % 120;  // 880 to 999 characters
        std::string name = part('a', i % 3, 200) + "/" + part('b', i, 200) + "/" + part('c', 0, 200) + "/" +
                           part('d', 0, 200) + "/";
        // The four parts and their slashes take 804 characters, which leaves 76 to 195 for this
        // one. That is room enough for the number, so every name stays distinct.
        name += part('e', i, length - name.size());
        if (i % 4 == 3) e.dir(name);
        else e.file(name, binary_data((static_cast<size_t>(i) * 131) % 700 + 1, static_cast<uint32_t>(i)));
    }
    e.archive.trailer();
    // Guards the test itself: if the archive shrank below six windows, too few edges would be
    // crossed to prove much.
    ASSERT_GT(e.bytes().size(), 6u * 30000u);
    ScratchDir in, out;
    write_file(in / "in.cpio", e.bytes());

    ToolResult r = run_tool({in / "in.cpio"}, out.path());

    EXPECT_EQ(r.out, opening(in / "in.cpio") + e.lines + trailer_end(e.largest, e.made));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_tree(out.path()), e.tree);
}

// --- the trailer test looks at the entry, not at the directory path -----

void expect_extracts(const ExpectedArchive& e, const std::string& source_bytes, const std::string& ending) {
    ScratchDir in, out;
    write_file(in / "in.cpio", source_bytes);
    ToolResult r = run_tool({in / "in.cpio"}, out.path());
    EXPECT_EQ(r.out, opening(in / "in.cpio") + e.lines + ending);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_tree(out.path()), e.tree);
}

TEST(TrailerTest, FileNamedTrailerIsExtractedAndDoesNotEndTheRun) {
    ExpectedArchive e;
    e.file("TRAILER!!!", "not the end").file("z", "zz");
    e.archive.trailer();
    // The largest size, 11, is that of "not the end", which shows that the entry with the
    // trailer's name was treated as a file.
    expect_extracts(e, e.bytes(), trailer_end(11, e.made));
}

TEST(TrailerTest, FileNamedTrailerAtTheEndOfTheSourceEndsAtTheEndOfData) {
    ExpectedArchive e;
    e.dir("a").file("TRAILER!!!", "last");
    // Only a real trailer has NUL blocks after it: these are junk.
    Made made = e.made + Made{0, 0, 0, 200};
    // With no trailer seen, the 200 NULs are reported as skipped and counted, and the run closes
    // with plain_end instead of trailer_end.
    expect_extracts(e, e.bytes() + std::string(200, '\0'),
                    skipped_line(200, e.bytes().size() + 200) + plain_end(4, made));
}

TEST(TrailerTest, FileInsideDirectoryNamedTrailerDoesNotEndTheRun) {
    ExpectedArchive e;
    // The last entry's path begins with the trailer's name, so a test that looked at the directory
    // part would take the NULs after it for a trailer's padding and not report them.
    e.file("after", "more").file("TRAILER!!!/z", "zed");
    Made made = e.made + Made{0, 0, 0, 200};
    expect_extracts(e, e.bytes() + std::string(200, '\0'),
                    skipped_line(200, e.bytes().size() + 200) + plain_end(4, made));
}

TEST(TrailerTest, TopLevelFileAfterAPassedTrailerKeepsTheRunGoing) {
    ExpectedArchive e;
    e.dir("a").file("a/x", "first");
    e.archive.trailer();
    // A passed trailer prints a directory line but makes no directory, so only `lines` is extended
    // and the tree stays as it was.
    e.lines += dir_line("TRAILER!!!");
    // Unlike the NULs in the two tests above, these follow a real trailer, so no skipped line or
    // count is expected for them.
    e.archive.raw(std::string(1000, '\0'));
    e.file("late", "L").file("later", "LL");
    e.archive.trailer();
    expect_extracts(e, e.bytes(), trailer_end(5, e.made));
}

// --- names that climb out of the current directory ----------------------

struct UnsafeCase {
    std::string name;
    bool is_file;
    size_t data_size;
};

std::string case_name(const UnsafeCase& c) {
    // The ending keeps ../x as a directory apart from ../x as a file; gtest refuses two cases of
    // the same name in a suite.
    return name_part(c.name) + (c.is_file ? "File" + std::to_string(c.data_size) : "Dir");
}
void PrintTo(const UnsafeCase& c, std::ostream* os) { *os << c.name << (c.is_file ? " (file)" : " (directory)"); }

class UnsafeName : public ::testing::TestWithParam<UnsafeCase> {};

TEST_P(UnsafeName, IsRefusedWithAWarningAndNothingIsCreated) {
    const UnsafeCase& c = GetParam();
    ScratchDir in, root;
    // The run works two levels below the scratch root, so whatever the names here would create by
    // climbing still lands under `root`, where the final read_tree would show it.
    std::filesystem::create_directories(root / "top/work");
    std::string cwd = root / "top/work";
    ArchiveBuilder a;
    a.dir("ok");
    // Entry ok takes 113 bytes, padded to 116, so the refused header starts there. For ../x that
    // gives 116 + 110 + 4 + 1 = 231, rounded up to 232.
    uint64_t data_at = (116 + 110 + c.name.size() + 1 + 3) / 4 * 4;
    if (c.is_file) a.file(c.name, binary_data(c.data_size, 10));
    else a.dir(c.name);
    // Must be taken before "after" is added, while a.size() still marks the end of the refused
    // entry. For ../x with 5 bytes, the data ends at 237, the next header is at 240 and its data
    // at 356.
    uint64_t after_at = (a.size() + 110 + 6 + 3) / 4 * 4;
    a.file("after", "A").trailer();
    write_file(in / "in.cpio", a.bytes());

    ToolResult r = run_tool({in / "in.cpio"}, cwd);

    std::string line = c.is_file ? file_line(c.name, c.data_size, c.name.size() + 1, data_at) : dir_line(c.name);
    // The usual line comes first and the refusal follows it. A refused file's size still counts as
    // the largest, and its data must be passed over to reach "after"; at 40000 bytes that crosses
    // a window's end.
    EXPECT_EQ(r.out, opening(in / "in.cpio") + dir_line("ok") + line + "Error: Unsafe name refused - " + c.name +
                         " \nAction: Press any key to continue... \n" + file_line("after", 1, 6, after_at) +
                         trailer_end(c.is_file ? c.data_size : 1, {1, 1, 1}));
    EXPECT_EQ(r.status, 3);
    std::map<std::string, std::string> want{
        {"top", "<dir>"}, {"top/work", "<dir>"}, {"top/work/ok", "<dir>"}, {"top/work/after", "A"}};
    EXPECT_EQ(read_tree(root.path()), want);
}

// a/.. climbs no higher than the start directory and is refused all the same, and its leading "a"
// must not be left behind either.
INSTANTIATE_TEST_SUITE_P(
    Names, UnsafeName,
    ::testing::Values(UnsafeCase{"..", false, 0}, UnsafeCase{"../x", false, 0}, UnsafeCase{"a/../../x", false, 0},
                      UnsafeCase{"a/..", false, 0}, UnsafeCase{"../x", true, 5}, UnsafeCase{"a/../../x", true, 5},
                      UnsafeCase{"ok/../../../x", true, 5}, UnsafeCase{"../../top/y", true, 40000}),
    ByCaseName());

TEST(UnsafeLookalikes, AreOrdinaryNames) {
    ExpectedArchive e;
    // Only a component that is exactly two dots climbs. These have dots at the front, at the end
    // or three in a row, in directory parts as well as in last names, so a plain search for ".."
    // would refuse them wrongly.
    e.dir("...").file("..a", "1").file("a..", "2").file("b/..c/d", "3").file("b/c../...", "4");
    e.archive.trailer();
    expect_extracts(e, e.bytes(), trailer_end(1, e.made));
}

}  // namespace
