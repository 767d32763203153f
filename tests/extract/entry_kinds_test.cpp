// What each entry becomes: its mode's type bits decide, hard-link sets share
// their data, names from the root land under the current directory, and a
// header cut off by the end of the source makes nothing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/archive_builder.h"
#include "support/damage.h"
#include "support/expected_archive.h"
#include "support/expected_lines.h"
#include "support/system_reason.h"
#include "support/tool_runner.h"

using namespace testing_support;

namespace {

const std::string kRootNote = "Note: Leading '/' removed from names \n";

std::string special_note(const std::string& name) { return "Note: Special file not made - " + name + " \n"; }
std::string linked_note(const std::string& earlier, const std::string& with_data) {
    return "Note: " + earlier + " linked to " + with_data + " \n";
}

// --- the type bits decide ---------------------------------------------------

enum class Becomes { file, directory, nothing };

struct KindCase {
    const char* title;
    uint32_t mode;
    std::string data;
    Becomes made;
};

class EntryKind : public ::testing::TestWithParam<KindCase> {};

// Each entry is followed by another, so data passed over must end where the
// next header starts. Special files are left out on purpose without -p: no
// loss, as with an excluded entry.
TEST_P(EntryKind, DecidesWhatIsMade) {
    const KindCase& c = GetParam();
    ArchiveBuilder a;
    a.typed("e", c.mode, c.data);
    uint64_t next_data = (a.size() + 110 + 6 + 3) / 4 * 4;
    a.file("next", "N").trailer();
    ScratchDir in, out;
    write_file(in / "in.cpio", a.bytes());

    ToolResult r = run_tool({in / "in.cpio"}, out.path());

    std::string line = c.made == Becomes::file        ? file_line("e", c.data.size(), 2, 112)
                       : c.made == Becomes::directory ? dir_line("e")
                                                   : special_note("e");
    EXPECT_EQ(r.out, opening(in / "in.cpio") + line + file_line("next", 1, 5, next_data) +
                         trailer_end(std::max<size_t>(1, c.data.size()),
                                     {c.made == Becomes::file ? 2ul : 1ul, c.made == Becomes::directory ? 1ul : 0ul, 0ul}));
    EXPECT_EQ(r.status, 0);
    std::map<std::string, std::string> want{{"next", "N"}};
    if (c.made == Becomes::file) want["e"] = c.data;
    if (c.made == Becomes::directory) want["e"] = "<dir>";
    EXPECT_EQ(read_tree(out.path()), want);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, EntryKind,
    ::testing::Values(KindCase{"EmptyFile", 0100644, "", Becomes::file}, KindCase{"File", 0100755, "abc", Becomes::file},
                      KindCase{"Directory", 040755, "", Becomes::directory},
                      KindCase{"DirectoryWithData", 040755, std::string(40000, 'd'), Becomes::directory},
                      KindCase{"Symlink", 0120777, "../target", Becomes::file},
                      KindCase{"EmptySymlink", 0120777, "", Becomes::file},
                      KindCase{"CharDevice", 020620, "", Becomes::nothing},
                      KindCase{"BlockDevice", 060660, "", Becomes::nothing}, KindCase{"Fifo", 010644, "", Becomes::nothing},
                      KindCase{"Socket", 0140755, "", Becomes::nothing},
                      KindCase{"FifoWithData", 010644, binary_data(35000, 2), Becomes::nothing},
                      KindCase{"NoTypeEmpty", 0, "", Becomes::directory}, KindCase{"NoType", 0644, "xyz", Becomes::file},
                      KindCase{"GarbageTypeEmpty", 0170777, "", Becomes::directory},
                      KindCase{"GarbageType", 0030644, "xyz", Becomes::file}),
    [](const ::testing::TestParamInfo<KindCase>& info) { return info.param.title; });

TEST(EntryKinds, TrailerEndsTheArchiveWhateverItsMode) {
    ExpectedArchive e;
    e.file("x", "data");
    e.archive.typed("TRAILER!!!", 0100644);
    ScratchDir in, out;
    write_file(in / "in.cpio", e.bytes());

    ToolResult r = run_tool({in / "in.cpio"}, out.path());

    EXPECT_EQ(r.out, opening(in / "in.cpio") + e.lines + trailer_end(4, e.made));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_tree(out.path()), e.tree);
}

// --- the text of a symbolic link ----------------------------------------------

struct LinkTextCase {
    const char* title;
    std::string data;
    std::string text;  // what the file holding the link text gets
    uint32_t before;   // bytes of a first file, to place the link's data in the window
};

void PrintTo(const LinkTextCase& c, std::ostream* os) { *os << c.title; }

class LinkText : public ::testing::TestWithParam<LinkTextCase> {};

// The text ends at the first NUL, as writers that add one (the kernel's own)
// mean it; the data after it is still passed over, so the next entry is found.
TEST_P(LinkText, EndsAtItsFirstNul) {
    const LinkTextCase& c = GetParam();
    ExpectedArchive e;
    if (c.before > 0) e.file("first", clean_binary(c.before, 1));
    uint64_t data_at = (e.bytes().size() + 110 + 4 + 3) / 4 * 4;
    e.archive.typed("sym", 0120777, c.data);
    e.lines += file_line("sym", c.data.size(), 4, data_at);
    e.tree["sym"] = c.text;
    ++e.made.files;
    e.file("next", "N");
    e.archive.trailer();
    ScratchDir in, out;
    write_file(in / "in.cpio", e.bytes());

    ToolResult r = run_tool({in / "in.cpio"}, out.path());

    EXPECT_EQ(r.out, opening(in / "in.cpio") + e.lines + trailer_end(std::max<size_t>(c.before, c.data.size()), e.made));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_tree(out.path()), e.tree);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, LinkText,
    ::testing::Values(LinkTextCase{"NulAtTheEnd", std::string("../lib/ld.so\0", 13), "../lib/ld.so", 0},
                      LinkTextCase{"NulInside", std::string("a\0junk after", 13), "a", 0},
                      LinkTextCase{"OnlyANul", std::string(1, '\0'), "", 0},
                      LinkTextCase{"NoNul", "busybox", "busybox", 0},
                      // The data runs past the window's end, the NUL after it.
                      LinkTextCase{"NulInTheNextWindow", std::string(100, 'x') + std::string(1, '\0') + "tail",
                                   std::string(100, 'x'), 29850},
                      LinkTextCase{"NulFarPastTheWindow", std::string(70000, 'y') + std::string(1, '\0') + "rest",
                                   std::string(70000, 'y'), 29850}),
    [](const ::testing::TestParamInfo<LinkTextCase>& info) { return info.param.title; });

// --- hard-link sets ---------------------------------------------------------

ino_t inode_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// newc writers put the data on the last member: the earlier ones are made
// empty at once and become links to it once it is written.
TEST(HardLinks, MembersBeforeTheDataBecomeLinksToIt) {
    ArchiveBuilder a;
    a.linked("bin/perl5", 7, 3).linked("perl", 7, 3).linked("other", 8, 2, "own");
    uint64_t data = (a.size() + 110 + 9 + 3) / 4 * 4;
    a.linked("bin/perl", 7, 3, "#!perl").trailer();
    ScratchDir in, out;
    write_file(in / "in.cpio", a.bytes());

    ToolResult r = run_tool({in / "in.cpio"}, out.path());

    EXPECT_EQ(r.out, opening(in / "in.cpio") + file_line("bin/perl5", 0, 10, 120) + file_line("perl", 0, 5, 236) +
                         file_line("other", 3, 6, 352) + file_line("bin/perl", 6, 9, data) +
                         linked_note("bin/perl5", "bin/perl") + linked_note("perl", "bin/perl") + trailer_end(6, {4}));
    EXPECT_EQ(r.status, 0);
    std::map<std::string, std::string> want{
        {"bin", "<dir>"}, {"bin/perl", "#!perl"}, {"bin/perl5", "#!perl"}, {"perl", "#!perl"}, {"other", "own"}};
    EXPECT_EQ(read_tree(out.path()), want);
    EXPECT_EQ(inode_of(out / "bin/perl5"), inode_of(out / "bin/perl"));
    EXPECT_EQ(inode_of(out / "perl"), inode_of(out / "bin/perl"));
}

// Writers that give every member its data need no linking; members of
// another set, or of a set in an earlier archive, are never linked.
TEST(HardLinks, OnlyMembersWaitingInTheSameSetAreLinked) {
    ArchiveBuilder a;
    EntryFields other_device{"dev2", ""};
    other_device.mode = 0100644;
    other_device.ino = 5;
    other_device.nlink = 2;
    a.linked("early", 5, 2).trailer().linked("a", 5, 2, "A").linked("b", 5, 2, "B");
    a.entry(other_device).linked("c", 6, 2, "C").trailer();
    ScratchDir in, out;
    std::string bytes = a.bytes();
    // dev2 differs from the others in its device minor number.
    size_t dev2 = bytes.find("dev2") - 110;
    bytes.replace(dev2 + 70, 8, "00000001");
    write_file(in / "in.cpio", bytes);

    ToolResult r = run_tool({in / "in.cpio"}, out.path());

    EXPECT_EQ(r.out.find("linked to"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
    std::map<std::string, std::string> want{{"early", ""}, {"a", "A"}, {"b", "B"}, {"dev2", ""}, {"c", "C"}};
    EXPECT_EQ(read_tree(out.path()), want);
    EXPECT_NE(inode_of(out / "a"), inode_of(out / "b"));
}

// The record of waiting members is fixed in size: once it is full, further
// members stay empty and say so; the ones remembered are still linked.
TEST(HardLinks, MembersBeyondTheRecordStayEmpty) {
    const int members = 1030;
    ArchiveBuilder a;
    char name[32];
    for (int i = 0; i < members; ++i) {
        std::snprintf(name, sizeof name, "m%04d", i);
        a.linked(name, 9, members + 1);
    }
    a.linked("data", 9, members + 1, "shared").trailer();
    ScratchDir in, out;
    write_file(in / "in.cpio", a.bytes());

    ToolResult r = run_tool({in / "in.cpio"}, out.path());

    EXPECT_EQ(r.status, 3);  // the members past the record stay empty
    for (int i = 0; i < members; ++i) {
        std::snprintf(name, sizeof name, "m%04d", i);
        bool kept = i < 1024;
        std::string note = kept ? linked_note(name, "data")
                                : "Note: Too many hard links to remember - " + std::string(name) + " stays empty \n";
        EXPECT_NE(r.out.find(note), std::string::npos) << name;
        EXPECT_EQ(read_file(out / name), kept ? "shared" : "") << name;
    }
    struct stat st;
    ASSERT_EQ(stat((out / "data").c_str(), &st), 0);
    if (!windows_mode()) {
        EXPECT_EQ(st.st_nlink, 1025u);
    }
}

// A member holding its set's data has room of its own: a record full of
// waiting members leaves it room, and its later members are linked to it.
TEST(HardLinks, DataMemberFindsRoomBesideAFullRecord) {
    ArchiveBuilder a;
    char name[32];
    for (int i = 0; i < 1024; ++i) {
        std::snprintf(name, sizeof name, "w%04d", i);
        a.linked(name, 100 + i, 2);
    }
    a.linked("x1", 9, 3, "XX");
    for (int i = 0; i < 1024; ++i) {
        std::snprintf(name, sizeof name, "d%04d", i);
        a.linked(name, 100 + i, 2, "d");
    }
    a.linked("x2", 9, 3).linked("x3", 9, 3).trailer();
    ScratchDir in, out;
    write_file(in / "in.cpio", a.bytes());

    ToolResult r = run_tool({in / "in.cpio"}, out.path());

    EXPECT_EQ(r.status, 0) << r.out.substr(r.out.size() - 2000);
    EXPECT_EQ(read_file(out / "x2"), "XX");
    EXPECT_EQ(read_file(out / "x3"), "XX");
    EXPECT_EQ(read_file(out / "w0005"), "d");
    if (!windows_mode()) {
        EXPECT_EQ(inode_of(out / "x1"), inode_of(out / "x3"));
    }
}

// Beyond the room for data members too, the later members of a set whose
// data could not be kept stay empty and say so: a loss, never one silent
// empty file.
TEST(HardLinks, LaterMembersOfAForgottenDataMemberSayTheyStayEmpty) {
    ArchiveBuilder a;
    char name[32];
    for (int i = 0; i < 1024; ++i) {
        std::snprintf(name, sizeof name, "h%04d", i);
        a.linked(name, 100 + i, 2, "h");
    }
    a.linked("x1", 9, 3, "XX");
    for (int i = 0; i < 1024; ++i) {
        std::snprintf(name, sizeof name, "l%04d", i);
        a.linked(name, 100 + i, 2);
    }
    a.linked("x2", 9, 3).linked("x3", 9, 3).trailer();
    ScratchDir in, out;
    write_file(in / "in.cpio", a.bytes());

    ToolResult r = run_tool({in / "in.cpio"}, out.path());

    EXPECT_EQ(r.status, 3);
    for (const char* later : {"x2", "x3"}) {
        EXPECT_NE(r.out.find("Note: Too many hard links to remember - " + std::string(later) + " stays empty \n"),
                  std::string::npos)
            << later;
        EXPECT_EQ(read_file(out / later), "") << later;
    }
    EXPECT_EQ(read_file(out / "x1"), "XX");
    EXPECT_EQ(read_file(out / "l0007"), "h");
}

// --- hard-link sets whose data or names are not where writers put them -------

// Appends a member of set `ino` and returns its "Extracting" line.
std::string add_member(ArchiveBuilder& a, const std::string& name, uint32_t ino, uint32_t nlink,
                       const std::string& data = "") {
    uint64_t data_at = (a.size() + 110 + name.size() + 1 + 3) / 4 * 4;
    a.linked(name, ino, nlink, data);
    return file_line(name, data.size(), name.size() + 1, data_at);
}

struct AliasCase {
    const char* title;
    std::string first, second;  // the data is on `second`, unless `data_first`
    bool data_first;
    std::string file;  // the one file both name
};

void PrintTo(const AliasCase& c, std::ostream* os) { *os << c.title; }

class HardLinkAliases : public ::testing::TestWithParam<AliasCase> {};

// Two spellings of one name: the file must keep the data, and there is
// nothing to link, so nothing is said.
TEST_P(HardLinkAliases, AreOneFileThatKeepsItsData) {
    const AliasCase& c = GetParam();
    if (windows_mode() && c.file != "a") GTEST_SKIP() << "POSIX names";
    ScratchDir in, out;
    std::filesystem::create_directory(out / "d");
    std::filesystem::create_directory_symlink("d", out / "l");
    ArchiveBuilder a;
    std::string lines = add_member(a, c.first, 3, 2, c.data_first ? "DATA" : "");
    lines += add_member(a, c.second, 3, 2, c.data_first ? "" : "DATA");
    a.trailer();
    write_file(in / "in.cpio", a.bytes());

    ToolResult r = run_tool({in / "in.cpio"}, out.path());

    EXPECT_EQ(r.out, opening(in / "in.cpio") + lines + trailer_end(4, {2}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(out / c.file), "DATA");
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, HardLinkAliases,
    ::testing::Values(AliasCase{"DotSlash", "./a", "a", false, "a"}, AliasCase{"DoubleSlash", "d//a", "d/a", false, "d/a"},
                      AliasCase{"ThroughALinkThere", "l/a", "d/a", false, "d/a"},
                      AliasCase{"DataFirst", "a", "./a", true, "a"},
                      AliasCase{"DataFirstThroughALink", "d/a", "l/a", true, "d/a"}),
    [](const ::testing::TestParamInfo<AliasCase>& info) { return info.param.title; });

// Some writers put the data on the first member: the later ones are linked
// to it as they come.
TEST(HardLinks, MembersAfterTheDataAreLinkedToIt) {
    ArchiveBuilder a;
    std::string lines = add_member(a, "a", 3, 3, "first");
    lines += add_member(a, "b", 3, 3) + linked_note("b", "a");
    lines += add_member(a, "other", 4, 1, "o");
    lines += add_member(a, "sub/c", 3, 3) + linked_note("sub/c", "a");
    a.trailer();
    ScratchDir in, out;
    write_file(in / "in.cpio", a.bytes());

    ToolResult r = run_tool({in / "in.cpio"}, out.path());

    EXPECT_EQ(r.out, opening(in / "in.cpio") + lines + trailer_end(5, {4}));
    EXPECT_EQ(r.status, 0);
    std::map<std::string, std::string> want{
        {"a", "first"}, {"b", "first"}, {"other", "o"}, {"sub", "<dir>"}, {"sub/c", "first"}};
    EXPECT_EQ(read_tree(out.path()), want);
    if (!windows_mode()) {
        EXPECT_EQ(inode_of(out / "b"), inode_of(out / "a"));
        EXPECT_EQ(inode_of(out / "sub/c"), inode_of(out / "a"));
    }
}

// A claimed size that a header inside the data cuts to nothing carries no
// data: that member waits for the one that does.
TEST(HardLinks, AMemberCutToNothingWaitsForTheData) {
    ArchiveBuilder a;
    EntryFields early{"early", ""};
    early.mode = 0100644;
    early.ino = 6;
    early.nlink = 2;
    early.filesize_field = "00000040";
    a.entry(early).linked("late", 6, 2, "DATA").trailer();
    ScratchDir in, out;
    write_file(in / "in.cpio", a.bytes());

    ToolResult r = run_tool({in / "in.cpio"}, out.path());

    EXPECT_NE(r.out.find("Note: Data of early cut at a header"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(linked_note("early", "late")), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0);
    std::map<std::string, std::string> want{{"early", "DATA"}, {"late", "DATA"}};
    EXPECT_EQ(read_tree(out.path()), want);
}

// A waiting member whose name a later entry makes again is that entry's:
// the data that comes later must not be linked over it.
TEST(HardLinks, ALaterEntryOfTheSameNameWins) {
    for (const std::string later : {"a", "./a"}) {
        SCOPED_TRACE(later);
        ArchiveBuilder a;
        std::string lines = add_member(a, "a", 5, 2);
        uint64_t data_at = (a.size() + 110 + later.size() + 1 + 3) / 4 * 4;
        a.file(later, "later");
        lines += file_line(later, 5, later.size() + 1, data_at);
        lines += add_member(a, "b", 5, 2, "shared");
        a.trailer();
        ScratchDir in, out;
        write_file(in / "in.cpio", a.bytes());

        ToolResult r = run_tool({in / "in.cpio"}, out.path());

        EXPECT_EQ(r.out, opening(in / "in.cpio") + lines + trailer_end(6, {3}));
        EXPECT_EQ(r.status, 0);
        std::map<std::string, std::string> want{{"a", "later"}, {"b", "shared"}};
        EXPECT_EQ(read_tree(out.path()), want);
    }
}

// A set whose members all come without data is one empty file with links,
// made when the trailer, or the end of the source, shows no data will come.
TEST(HardLinks, ASetWithoutDataIsOneFile) {
    for (bool trailer : {true, false}) {
        SCOPED_TRACE(trailer);
        ArchiveBuilder a;
        std::string lines = add_member(a, "a", 9, 3);
        lines += add_member(a, "b", 9, 3);
        lines += add_member(a, "d/c", 9, 3);
        lines += add_member(a, "lone", 10, 2);
        const uint64_t end = a.size();
        if (trailer) a.trailer();
        else a.raw(std::string(200, '\0'));
        ScratchDir in, out;
        write_file(in / "in.cpio", a.bytes());

        ToolResult r = run_tool({in / "in.cpio"}, out.path());

        std::string notes = linked_note("b", "a") + linked_note("d/c", "a");
        if (trailer) {
            EXPECT_EQ(r.out, opening(in / "in.cpio") + lines + dir_line("TRAILER!!!") + notes + kTrailerNotes +
                                 plain_end(0, {4}));
        } else {
            EXPECT_EQ(r.out, opening(in / "in.cpio") + lines + skipped_line(200, end + 200) + notes +
                                 plain_end(0, {4, 0, 0, 200}));
        }
        EXPECT_EQ(r.status, 0);
        std::map<std::string, std::string> want{{"a", ""}, {"b", ""}, {"d", "<dir>"}, {"d/c", ""}, {"lone", ""}};
        EXPECT_EQ(read_tree(out.path()), want);
        if (!windows_mode()) {
            EXPECT_EQ(inode_of(out / "b"), inode_of(out / "a"));
            EXPECT_EQ(inode_of(out / "d/c"), inode_of(out / "a"));
            EXPECT_NE(inode_of(out / "lone"), inode_of(out / "a"));
        }
    }
}

// A link that cannot be made, nor a copy (another file system, and full),
// is reported as a target that cannot be made and counted as not made.
TEST(HardLinks, ALinkThatCannotBeMadeIsReported) {
    if (windows_mode()) GTEST_SKIP() << "mounts a file system";
    ScratchDir in, out;
    std::filesystem::create_directory(out / "small");
    if (mount("tmpfs", (out / "small").c_str(), "tmpfs", 0, "size=16k") != 0)
        GTEST_SKIP() << "cannot mount a small file system here";
    struct Unmount {
        std::string at;
        ~Unmount() { umount(at.c_str()); }
    } unmount{out / "small"};
    const std::string data = binary_data(100000, 5);
    ArchiveBuilder a;
    std::string lines = add_member(a, "small/a", 11, 2);
    lines += add_member(a, "big", 11, 2, data) + cannot_create(failed_call_note("small/a", ENOSPC, 0));
    a.trailer();
    write_file(in / "in.cpio", a.bytes());

    ToolResult r = run_tool({in / "in.cpio"}, out.path());

    EXPECT_EQ(r.out, opening(in / "in.cpio") + lines + trailer_end(data.size(), {1, 0, 1}));
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(read_file(out / "big"), data);
}

// --- names from the root ----------------------------------------------------

TEST(RootedNames, AreMadeUnderTheCurrentDirectoryWithOneNote) {
    if (windows_mode()) GTEST_SKIP() << "POSIX names";
    ArchiveBuilder a;
    a.dir("/").dir("/etc").file("/etc/passwd", "root").file("//twice", "2").file("plain", "p").trailer();
    ScratchDir in, out;
    write_file(in / "in.cpio", a.bytes());

    ToolResult r = run_tool({in / "in.cpio"}, out.path());

    EXPECT_EQ(r.out, opening(in / "in.cpio") + kRootNote + dir_line("") + dir_line("etc") +
                         file_line("etc/passwd", 4, 12, 352) + file_line("twice", 1, 8, 476) +
                         file_line("plain", 1, 6, 596) + trailer_end(4, {3, 1}));
    EXPECT_EQ(r.status, 0);
    std::map<std::string, std::string> want{
        {"etc", "<dir>"}, {"etc/passwd", "root"}, {"twice", "2"}, {"plain", "p"}};
    EXPECT_EQ(read_tree(out.path()), want);
}

// --- a source cut off inside a header or its name ---------------------------

// "dd" leaves 3 bytes of padding before the next header, so the cut header
// starts after them; every cut before the name's NUL makes nothing.
TEST(CutOffHeader, AtEveryByteBeforeTheNameEndsStopsWithNothingMade) {
    ArchiveBuilder a;
    a.dir("dd");
    const size_t header_at = a.size();
    a.file("anna-install", "data");
    ScratchDir in;
    write_file(in / "anna-install", "kept as it was");
    for (size_t kept = 0; kept <= 110 + 12; ++kept) {
        SCOPED_TRACE(kept);
        ScratchDir out;
        write_file(out / "anna-install", "kept as it was");
        write_file(in / "in.cpio", a.bytes().substr(0, header_at + kept));

        ToolResult r = run_tool({in / "in.cpio"}, out.path());

        EXPECT_EQ(r.out, opening(in / "in.cpio") + dir_line("dd") + kTruncated + stop_end({0, 1}));
        EXPECT_EQ(r.status, 1);
        std::map<std::string, std::string> want{{"dd", "<dir>"}, {"anna-install", "kept as it was"}};
        EXPECT_EQ(read_tree(out.path()), want);
    }
}

// --- the source itself as a target ------------------------------------------

TEST(SourceAsTarget, IsNeverOpenedAndTheRunGoesOn) {
    ScratchDir dir;
    ArchiveBuilder a;
    a.file("in.cpio", binary_data(40000, 4)).file("alias", "x").file("after", "A").trailer();
    const std::string archive = a.bytes();
    write_file(dir / "in.cpio", archive);
    bool linked = !windows_mode() && link((dir / "in.cpio").c_str(), (dir / "alias").c_str()) == 0;

    ToolResult r = run_tool({"in.cpio"}, dir.path());

    uint64_t alias_at = (120 + 40000 + 110 + 6 + 3) / 4 * 4;
    uint64_t after_at = (alias_at + 4 + 110 + 6 + 3) / 4 * 4;
    std::string alias_lines = file_line("alias", 1, 6, alias_at);
    if (linked) alias_lines += "Error: Target is the source file - alias \n" + std::string(kContinueAction);
    EXPECT_EQ(r.out, opening("in.cpio") + file_line("in.cpio", 40000, 8, 120) +
                         "Error: Target is the source file - in.cpio \n" + kContinueAction + alias_lines +
                         file_line("after", 1, 6, after_at) +
                         trailer_end(40000, {linked ? 1ul : 2ul, 0, linked ? 2ul : 1ul}));
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(read_file(dir / "in.cpio"), archive);
    EXPECT_EQ(read_file(dir / "after"), "A");
}

// --- long names near the end of a full window -------------------------------

struct NearEndCase {
    size_t length;   // of the long name
    uint32_t before;  // bytes between its header and the end of the first window
    bool directory;
};

class LongNameNearWindowEnd : public ::testing::TestWithParam<NearEndCase> {};

// A first file fills the window up to the long name's header; the name must
// still be read whole, and its data must not be taken for the name.
TEST_P(LongNameNearWindowEnd, IsKeptWholeOrRefusedWithItsDataInPlace) {
    const NearEndCase& c = GetParam();
    std::string name;
    for (char part = 'a'; name.size() < c.length; ++part) name += std::string(199, part) + "/";
    name.resize(c.length);
    if (name.back() == '/') name.back() = 'z';
    const uint32_t header_at = 30000 - c.before;
    ExpectedArchive e;
    e.file("p", binary_data(header_at - 112, 3));
    ASSERT_EQ(e.bytes().size(), header_at);
    const bool refused = c.length >= 4096;
    const std::string data = binary_data(5000, 9);
    if (refused) {
        uint64_t data_at = (header_at + 110 + c.length + 1 + 3) / 4 * 4;
        if (c.directory) e.archive.dir(name);
        else e.archive.file(name, data);
        std::string kept = name.substr(0, 4095);
        e.lines += c.directory ? dir_line(kept) : file_line(kept, data.size(), c.length + 1, data_at);
        e.lines += "Error: Unsafe name refused - " + kept + " \n" + kContinueAction;
    } else if (c.directory) {
        e.dir(name);
    } else {
        e.file(name, data);
    }
    e.file("after", "A");
    e.archive.trailer();
    ScratchDir in, out;
    write_file(in / "in.cpio", e.bytes());

    ToolResult r = run_tool({in / "in.cpio"}, out.path());

    Made made = e.made;
    if (refused) made.not_made = 1;
    EXPECT_EQ(r.out, opening(in / "in.cpio") + e.lines + trailer_end(std::max<uint64_t>(header_at - 112, 5000), made));
    EXPECT_EQ(r.status, normal_status(made));
    if (!refused) {
        // The whole path is too long to open from here, so compare a summary.
        int dir = open(out.path().c_str(), O_RDONLY | O_DIRECTORY);
        struct stat st;
        EXPECT_EQ(fstatat(dir, name.c_str(), &st, 0), 0) << c.length;
        EXPECT_EQ(static_cast<size_t>(st.st_size), c.directory ? st.st_size : data.size());
        close(dir);
    }
    EXPECT_EQ(read_file(out / "after"), "A");
}

INSTANTIATE_TEST_SUITE_P(
    Offsets, LongNameNearWindowEnd,
    ::testing::Values(NearEndCase{999, 1100, false}, NearEndCase{1000, 1000, false}, NearEndCase{1000, 112, true},
                      NearEndCase{1000, 4, false}, NearEndCase{4096, 4208, false}, NearEndCase{4096, 300, true},
                      NearEndCase{5000, 4200, false}, NearEndCase{5000, 8, false}));
// A refused name running past a full window is passed by its sizes: an
// entry stored in the rest of its name, or in its data, is never made.
TEST(LongNameNearWindowEnd, HidesNoEntryInWhatIsPassedOver) {
    const std::string hidden = ArchiveBuilder().file("hidden", "H").bytes();
    for (uint32_t before : {4200u, 4600u, 5100u}) {
        for (bool in_name : {false, true}) {
            std::string name(5000, 'n');
            std::string data = binary_data(5000, 4);
            if (in_name) name.replace(4400, hidden.size(), hidden);
            else data.replace(4200, hidden.size(), hidden);
            const uint32_t header_at = 30000 - before;
            ArchiveBuilder a;
            a.file("p", binary_data(header_at - 112, 3));
            ASSERT_EQ(a.size(), header_at);
            if (in_name) a.dir(name);
            else a.file(name, data);
            a.file("after", "A").trailer();
            ScratchDir in, out;
            write_file(in / "in.cpio", a.bytes());

            ToolResult r = run_tool({in / "in.cpio"}, out.path());

            EXPECT_EQ(r.out.find("hidden"), std::string::npos) << before << " " << in_name << "\n" << r.out;
            EXPECT_EQ(r.out.find("Skipped"), std::string::npos) << before << " " << in_name << "\n" << r.out;
            std::map<std::string, std::string> tree = read_tree(out.path());
            EXPECT_EQ(tree.count("hidden"), 0u) << before << " " << in_name;
            EXPECT_EQ(tree["after"], "A") << before << " " << in_name;
            EXPECT_EQ(r.status, 3) << before << " " << in_name;  // the refused name is a loss
        }
    }
}

// The longest name kept whole: with any directory in front it is a path
// longer than some systems take.
INSTANTIATE_TEST_SUITE_P(
    FullLength, LongNameNearWindowEnd,
    ::testing::Values(NearEndCase{4095, 4208, false}, NearEndCase{4095, 4212, false}, NearEndCase{4095, 2000, false},
                      NearEndCase{4095, 112, true}));

}  // namespace
