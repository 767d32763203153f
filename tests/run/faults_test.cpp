// Faults met end to end: directories that cannot be made, names at the
// name buffer's limit, and many entries in one archive.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "support/archive_builder.h"
#include "support/expected_lines.h"
#include "support/system_reason.h"
#include "support/tool_runner.h"

using namespace testing_support;

namespace {

// These faults are made with POSIX devices, paths and error numbers.
#define SKIP_ON_WINDOWS() \
    if (windows_mode()) GTEST_SKIP() << "POSIX fault"

uint64_t align4(uint64_t n) { return (n + 3) / 4 * 4; }

std::string extracting_line(const std::string& name, uint64_t size, uint64_t namesize, uint64_t abs) {
    char numbers[96];
    std::snprintf(numbers, sizeof numbers, " - %llu+%llu bytes, abs %llu %llx\n", (unsigned long long)size,
                  (unsigned long long)namesize, (unsigned long long)abs, (unsigned long long)abs);
    std::string line = "Extracting: ";
    line.append(name).append(numbers);
    return line;
}

// A name of up to 4095 bytes read below `dir`, where the whole path would
// be too long to open.
std::string read_relative(const std::string& dir, const std::string& name) {
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    int fd = openat(dfd, name.c_str(), O_RDONLY);
    char buffer[64];
    ssize_t n = fd < 0 ? -1 : read(fd, buffer, sizeof buffer);
    if (fd >= 0) close(fd);
    close(dfd);
    return n < 0 ? "<unreadable>" : std::string(buffer, static_cast<size_t>(n));
}

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// Names too long for the platform are in entry_test.cpp; these are the
// other ways a directory cannot be made.
// A file where a directory should be, made by the archive or there before
// (a link stored as a file, say), hurts the entries below it alone.
TEST(Faults, FileInTheWayOfADirectoryPassesTheEntryOver) {
    SKIP_ON_WINDOWS();
    ScratchDir src;
    write_file(src / "in.cpio",
               ArchiveBuilder().file("f", "1").dir("f/g/h").file("old/x", "2").dir("after").trailer().bytes());
    ScratchDir out;
    write_file(out / "old", "there before");

    ToolResult r = run_tool({src / "in.cpio"}, out.path());

    auto in_the_way = [](const std::string& name, int error) {
        return "Error: Directory can not be created - " + std::to_string(error) + "\n" +
               failed_call_note(name, error, 0) + "Action: Press any key to continue... \n";
    };
    // Below the file f, and at the file old itself.
    EXPECT_EQ(r.out, opening(src / "in.cpio") + extracting_line("f", 1, 2, 112) + "Creating directory: f/g/h \n" +
                         in_the_way("f/g", ENOTDIR) + extracting_line("old/x", 1, 6, 348) + in_the_way("old", EEXIST) +
                         "Creating directory: after \n" + trailer_end(1, {1, 1, 2}));
    EXPECT_EQ(r.status, 3);
    std::map<std::string, std::string> want{{"f", "1"}, {"old", "there before"}, {"after", "<dir>"}};
    EXPECT_EQ(read_tree(out.path()), want);
}

// A link already there that loops hurts the entries below it alone.
TEST(Faults, LinkLoopInTheWayPassesTheEntriesBelowOver) {
    SKIP_ON_WINDOWS();
    ScratchDir src;
    write_file(src / "in.cpio", ArchiveBuilder().dir("loop/x").file("loop/z/w", "1").file("ok", "k").trailer().bytes());
    ScratchDir out;
    ASSERT_EQ(symlink("loop", (out / "loop").c_str()), 0);

    ToolResult r = run_tool({src / "in.cpio"}, out.path());

    auto looped = [](const std::string& name) {
        return "Error: Directory can not be created - " + std::to_string(ELOOP) + "\n" +
               failed_call_note(name, ELOOP, 0) + "Action: Press any key to continue... \n";
    };
    EXPECT_EQ(r.out, opening(src / "in.cpio") + "Creating directory: loop/x \n" + looped("loop/x") +
                         extracting_line("loop/z/w", 1, 9, 240) + looped("loop/z") + extracting_line("ok", 1, 3, 360) +
                         trailer_end(1, {1, 0, 2}));
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(read_file(out / "ok"), "k");
}

// A read-only or full file system fails every later entry too, so the run
// stops at once. Each run gets its own mount namespace and file system.
TEST(Faults, ReadOnlyOrFullFileSystemStopsTheRun) {
    SKIP_ON_WINDOWS();
    if (geteuid() != 0 || std::system("unshare -m true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs root and mount namespaces";
    struct Case {
        const char* options;
        int error;
        int made;  // directories made before it
    };
    for (const Case& c : {Case{"ro", EROFS, 0}, Case{"nr_inodes=2", ENOSPC, 1}}) {
        SCOPED_TRACE(c.options);
        ScratchDir src, mnt;
        write_file(src / "in.cpio", ArchiveBuilder().dir("d1").dir("d2").dir("d3").trailer().bytes());
        std::string command = "unshare -m sh -c 'mount -t tmpfs -o " + std::string(c.options) + " tmpfs " +
                              mnt.path() + " && cd " + mnt.path() + " && exec setsid -w " + PONDREL_BINARY + " " +
                              (src / "in.cpio") + " </dev/null >" + (src / "out") +
                              " 3<&- 4<&- 5<&- 6<&- 7<&- 8<&- 9<&-'";  // the source is descriptor 3
        int status = std::system(command.c_str());

        std::string lines = "Creating directory: d1 \n";
        if (c.made > 0) lines += "Creating directory: d2 \n";
        EXPECT_EQ(read_file(src / "out"), opening(src / "in.cpio") + lines + "Error: Directory can not be created - " +
                                              std::to_string(c.error) + "\n" +
                                              failed_call_note(c.made > 0 ? "d2" : "d1", c.error, 0) +
                                              stop_end({0, static_cast<unsigned long>(c.made)}));
        EXPECT_EQ(WEXITSTATUS(status), 1);
    }
}

TEST(Faults, DirectoryInReadOnlyParentReportsPermission) {
    SKIP_ON_WINDOWS();
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    ScratchDir src;
    write_file(src / "in.cpio", ArchiveBuilder().dir("d").trailer().bytes());
    ScratchDir out;
    ASSERT_EQ(chmod(out.path().c_str(), 0555), 0);

    ToolResult r = run_tool({src / "in.cpio"}, out.path());

    EXPECT_EQ(r.out, opening(src / "in.cpio") + "Creating directory: d \n"
                     "Error: Directory can not be created - " + std::to_string(EACCES) + "\n" +
                         failed_call_note("d", EACCES, 0) + stop_end({}));
    EXPECT_EQ(r.status, 1);
}

// After each line of a failed call: the name it acted on, as made, and the
// system's own words; kept by -q with its error.
TEST(Faults, FailedCallsNameWhatTheyActedOnAndWhy) {
    SKIP_ON_WINDOWS();
    const std::string overlong(300, 'n');
    ScratchDir src;
    write_file(src / "in.cpio", ArchiveBuilder().file(overlong, "long").file("ok", "k").trailer().bytes());
    const std::string create = cannot_create(failed_call_note(overlong, ENAMETOOLONG, 0));
    struct Case {
        const char* title;
        std::vector<std::string> options;
        std::string lines;  // after the opening, up to the end
        int status;
    };
    const Case cases[] = {
        {"a file name too long", {}, extracting_line(overlong, 4, 301, 412) + create +
                                         extracting_line("ok", 1, 3, 532) + trailer_end(4, {1, 0, 1}),
         3},
        {"kept whole by -q", {"-q"}, create + summary_line({1, 0, 1}), 3},
        // -C through a regular file: its mkdir meets ENOTDIR.
        {"a directory under a file", {"-C", "plain/sub"},
         "Error: Directory can not be created - " + std::to_string(ENOTDIR) + "\n" +
             failed_call_note("plain/sub", ENOTDIR, 0) + stop_end({}),
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        ScratchDir out;
        write_file(out / "plain", "a file");
        std::vector<std::string> args = c.options;
        args.push_back(src / "in.cpio");

        ToolResult r = run_tool(args, out.path());

        std::string start = c.options.empty() || c.options[0] != "-q" ? opening(src / "in.cpio") : "";
        EXPECT_EQ(r.out, start + c.lines);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(read_file(out / "plain"), "a file");
    }
}

// Names are kept whole up to 4095 bytes, the longest a path may be here; one
// without a NUL in its first 4096 bytes is refused, its data passed over.
TEST(Faults, NamesAreKeptWholeUpTo4095Bytes) {
    SKIP_ON_WINDOWS();
    std::string dirs;
    for (int i = 0; i < 20; ++i) dirs += std::string(199, char('a' + i)) + "/";  // 4000 characters
    for (size_t length : {998u, 999u, 1000u, 1300u, 4095u, 4096u, 5000u}) {
        SCOPED_TRACE(length);
        std::string name = dirs.substr(0, (std::min<size_t>(length, 4001) - 1) / 200 * 200);
        name += std::string(length - name.size(), 'f');
        ScratchDir src;
        write_file(src / "in.cpio", ArchiveBuilder().file(name, "long").file("after.txt", "ok").trailer().bytes());
        ScratchDir out;

        ToolResult r = run_tool({src / "in.cpio"}, out.path());

        uint64_t data_at = align4(110 + length + 1);
        uint64_t after_at = align4(align4(data_at + 4) + 110 + 10);
        std::string kept = name.substr(0, 4095);
        std::string refusal = length < 4096 ? "" : "Error: Unsafe name refused - " + kept +
                                                       " \nAction: Press any key to continue... \n";
        EXPECT_EQ(r.out, opening(src / "in.cpio") + extracting_line(kept, 4, length + 1, data_at) + refusal +
                             extracting_line("after.txt", 2, 10, after_at) +
                             trailer_end(4, {length < 4096 ? 2ul : 1ul, 0, length < 4096 ? 0ul : 1ul}));
        EXPECT_EQ(r.status, length < 4096 ? 0 : 3);
        EXPECT_EQ(read_file(out / "after.txt"), "ok");
        if (length < 4096) {
            EXPECT_EQ(read_relative(out.path(), name), "long");
        } else {
            std::map<std::string, std::string> want{{"after.txt", "ok"}};
            EXPECT_EQ(read_tree(out.path()), want);
        }
    }
}

TEST(Faults, ThirtyThousandEntriesAllExtract) {
    SKIP_ON_WINDOWS();
    ArchiveBuilder a;
    std::map<std::string, std::string> want;
    char name[16];
    for (int d = 0; d < 30; ++d) {
        std::snprintf(name, sizeof name, "d%02d", d);
        want[name] = "<dir>";
        for (int f = 0; f < 1000; ++f) {
            std::snprintf(name, sizeof name, "d%02d/f%03d", d, f);
            a.file(name, name);
            want[name] = name;
        }
    }
    a.trailer();
    ScratchDir src;
    write_file(src / "in.cpio", a.bytes());
    ScratchDir out;

    ToolResult r = run_tool({src / "in.cpio"}, out.path(), 600);

    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(ends_with(r.out, trailer_end(8, {30000}))) << r.out.substr(r.out.size() - std::min<size_t>(r.out.size(), 400));
    size_t lines = 0;
    for (size_t at = r.out.find("Extracting: "); at != std::string::npos; at = r.out.find("Extracting: ", at + 1))
        ++lines;
    EXPECT_EQ(lines, 30000u);
    EXPECT_TRUE(read_tree(out.path()) == want);
}
