// -tv against GNU cpio -tv of the same archive, byte for byte, in one time
// zone: built entries of every type, owners with and without a name, old,
// recent and future times, -n, and cpio's own archive of a small tree.
// Windows keeps no names for an archive's ids: there -tv is cpio -tvn.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/archive_builder.h"
#include "support/case_names.h"
#include "support/shell_output.h"
#include "support/tool_runner.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

inline constexpr int64_t kDay = 24 * 60 * 60;
inline constexpr int64_t kFixedTime = INT64_MIN;  // the entry's own mtime stands
inline constexpr uint32_t kNewYear2000 = 946728000;  // 2000-01-01 12:00 UTC

// Ids the user and group databases have no name for.
uint32_t unnamed_uid() {
    uint32_t id = 54321;
    while (getpwuid(static_cast<uid_t>(id))) ++id;
    return id;
}
uint32_t unnamed_gid() {
    uint32_t id = 54321;
    while (getgrgid(static_cast<gid_t>(id))) ++id;
    return id;
}

EntryFields fields_of(const char* name, uint32_t mode, const std::string& data = "") {
    EntryFields e{name, data};
    e.mode = mode;
    e.mtime = kNewYear2000;
    return e;
}

EntryFields with_ids(EntryFields e, uint32_t uid, uint32_t gid) {
    e.uid = uid;
    e.gid = gid;
    return e;
}

EntryFields device(const char* name, uint32_t mode, uint32_t major, uint32_t minor) {
    EntryFields e = fields_of(name, mode);
    e.rdevmajor = major;
    e.rdevminor = minor;
    return e;
}

EntryFields linked(EntryFields e, uint32_t nlink) {
    e.nlink = nlink;
    return e;
}

struct ListingCase {
    std::string title;
    EntryFields entry;
    int64_t age = kFixedTime;  // seconds before the test's start; negative: after it
    bool unnamed = false;      // owner and group get ids no database names
};
std::string case_name(const ListingCase& c) { return c.title; }
void PrintTo(const ListingCase& c, std::ostream* os) { *os << c.title; }

class VerboseListing : public ::testing::TestWithParam<ListingCase> {
protected:
    void SetUp() override {
        if (!have("cpio")) GTEST_SKIP() << "GNU cpio is not installed";
    }
    // What cpio prints with `flags` ("" or "n"); with none on Windows.
    std::string cpio_tv(const std::string& archive, const std::string& flags) {
        std::string asked = windows_mode() ? "n" : flags;
        return shell_output("cpio -tv" + asked + " --quiet < " + sh_quoted(archive));
    }
    UtcZone utc;
    ScratchDir in, out;
};

TEST_P(VerboseListing, IsWhatCpioTvPrints) {
    const ListingCase& c = GetParam();
    EntryFields entry = c.entry;
    if (c.age != kFixedTime) entry.mtime = static_cast<uint32_t>(std::time(nullptr) - c.age);
    if (c.unnamed) entry = with_ids(entry, unnamed_uid(), unnamed_gid());
    std::string archive = in / "in.cpio";
    write_file(archive, ArchiveBuilder().entry(entry).trailer().bytes());

    // Without names an id is still cut to eight places, which cpio -tvn never
    // does: on Windows such ids are compared with -n alone.
    bool cut = entry.uid > 99999999 || entry.gid > 99999999;
    for (const char* flags : {"", "n"}) {
        if (windows_mode() && cut && *flags == '\0') continue;
        std::string want = cpio_tv(archive, flags);
        ASSERT_NE(want.find(" " + entry.name), std::string::npos) << want;

        ToolResult r = run_tool({std::string("-tv") + flags, archive}, out.path());

        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, want) << "-tv" << flags;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Entries, VerboseListing,
    ::testing::Values(
        ListingCase{"FileOfRootIn2000", fields_of("etc/motd", 0100644, "hello\n")},
        ListingCase{"FileOfLastWeek", fields_of("bin/run", 0100755, "#!/bin/sh\n"), 7 * kDay},
        ListingCase{"DirectoryOfAnHourAgo", linked(fields_of("usr/lib", 040755), 2), 3600},
        ListingCase{"SymbolicLink", fields_of("bin/sh", 0120777, "busybox"), 60},
        ListingCase{"LinkWithoutTarget", fields_of("dangling", 0120777)},
        ListingCase{"CharDevice", device("dev/console", 020600, 5, 1)},
        ListingCase{"BlockDeviceOfLargestNumbers", device("dev/sda", 060660, 4095, 1048575)},
        ListingCase{"Fifo", fields_of("run/initctl", 010600)},
        ListingCase{"Socket", fields_of("run/log", 0140666)},
        ListingCase{"SetuidSetgidStickyOverExecute", fields_of("su", 0107755, "x")},
        ListingCase{"SetuidSetgidStickyWithoutExecute", fields_of("odd", 0107644, "x")},
        ListingCase{"UntypedMode", fields_of("untyped", 0644)},
        ListingCase{"UnknownOwnerAndGroup", fields_of("theirs", 0100640, "data"), kFixedTime, true},
        ListingCase{"LargestIdsAndLinkCount", linked(with_ids(fields_of("big", 0100644), 4294967295u, 4294967295u), 4294967295u)},
        ListingCase{"HardLinkMember", linked(fields_of("lib/a.so", 0100755), 3)},
        ListingCase{"AlmostHalfAYearAgo", fields_of("recent", 0100644, "r"), 179 * kDay},
        ListingCase{"OverHalfAYearAgo", fields_of("old", 0100644, "o"), 181 * kDay},
        ListingCase{"Tomorrow", fields_of("future", 0100644, "f"), -kDay},
        ListingCase{"LatestTime", [] {
                        EntryFields e = fields_of("end", 0100644, "e");
                        e.mtime = 0xFFFFFFFF;
                        return e;
                    }()}),
    ByCaseName());

class VerboseListingOf : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have("cpio")) GTEST_SKIP() << "GNU cpio is not installed";
        archive = in / "in.cpio";
    }
    UtcZone utc;
    ScratchDir in, out;
    std::string archive;
};

// cpio's own archive of a tree: what both list is what cpio wrote.
TEST_F(VerboseListingOf, GnuCpioArchiveOfATree) {
    ScratchDir tree;
    fs::create_directories(tree / "etc/init.d");
    fs::create_directory(tree / "tmp");
    write_file(tree / "etc/hostname", "box\n");
    write_file(tree / "etc/init.d/rcS", "#!/bin/sh\n");
    write_file(tree / "etc/old", "from 2001\n");
    fs::create_symlink("init.d/rcS", tree / "etc/rc");
    ASSERT_EQ(chmod((tree / "etc/init.d/rcS").c_str(), 04755), 0);
    ASSERT_EQ(chmod((tree / "tmp").c_str(), 01777), 0);
    shell_output("touch -d '2001-02-03 04:05:06 UTC' " + sh_quoted(tree / "etc/old"));
    shell_output("mkfifo " + sh_quoted(tree / "fifo"));
    // Only the superuser can give a file an owner no database names.
    if (geteuid() == 0) {
        ASSERT_EQ(lchown((tree / "etc/hostname").c_str(), unnamed_uid(), unnamed_gid()), 0);
    }
    shell_output("cd " + sh_quoted(tree.path()) + " && find . -mindepth 1 -printf '%P\\n' | sort | cpio -o -H newc --quiet > " +
                 sh_quoted(archive));

    for (const char* flags : {"", "n"}) {
        std::string want = shell_output(std::string("cpio -tv") + (windows_mode() ? "n" : flags) + " --quiet < " +
                                        sh_quoted(archive));
        ASSERT_NE(want.find(" etc/rc -> init.d/rcS\n"), std::string::npos) << want;

        ToolResult r = run_tool({std::string("-tv") + flags, archive}, out.path());

        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, want) << "-tv" << flags;
    }
    // Without -v the names alone, as they always were.
    ToolResult names = run_tool({"-t", archive}, out.path());
    EXPECT_EQ(names.out, shell_output("cpio -t --quiet < " + sh_quoted(archive)));
}

// Every way of asking for numbers, before and after the source; -n changes
// nothing without -v.
TEST_F(VerboseListingOf, NumericIdsHoweverAskedFor) {
    write_file(archive, ArchiveBuilder().entry(fields_of("etc/motd", 0100644, "hi\n")).dir("d").trailer().bytes());
    std::string numbers = shell_output("cpio -tvn --quiet < " + sh_quoted(archive));
    std::string names = shell_output("cpio -t --quiet < " + sh_quoted(archive));
    // uid 0 has a name here, so the numbers show what -n changed.
    if (!windows_mode() && getpwuid(0)) {
        ASSERT_NE(numbers, shell_output("cpio -tv --quiet < " + sh_quoted(archive)));
    }

    const std::vector<std::string> forms[] = {{"-tvn", archive},
                                              {"-n", "-t", "-v", archive},
                                              {"--list", "--verbose", "--numeric-uid-gid", archive},
                                              {"-tv", archive, "-n"},
                                              {"-tv", archive, "--numeric-uid-gid"}};
    for (const std::vector<std::string>& args : forms) {
        ToolResult r = run_tool(args, out.path());
        EXPECT_EQ(r.status, 0) << args[0] << r.err;
        EXPECT_EQ(r.out, numbers) << args[0];
    }
    ToolResult plain = run_tool({"-tn", archive}, out.path());
    EXPECT_EQ(plain.out, names);
}

}  // namespace
