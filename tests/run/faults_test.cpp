// Faults met end to end: directories that cannot be made, names at the
// name buffer's limit, and many entries in one archive.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "support/archive_builder.h"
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

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// Names too long for the platform are in entry_test.cpp; these are the
// other ways a directory cannot be made.
TEST(Faults, DirectoryBehindAFileReportsNotADirectory) {
    SKIP_ON_WINDOWS();
    ScratchDir src;
    write_file(src / "in.cpio", ArchiveBuilder().file("f", "1").dir("f/g/h").dir("after").trailer().bytes());
    ScratchDir out;

    ToolResult r = run_tool({src / "in.cpio"}, out.path());

    EXPECT_EQ(r.out, opening(src / "in.cpio") + extracting_line("f", 1, 2, 112) + "Creating directory: f/g/h \n"
                     "Error: Directory can not be created - " + std::to_string(ENOTDIR) + "\n" + stop_end({1}));
    EXPECT_EQ(r.status, 1);
    std::map<std::string, std::string> want{{"f", "1"}};
    EXPECT_EQ(read_tree(out.path()), want);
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
                     "Error: Directory can not be created - " + std::to_string(EACCES) + "\n" + stop_end({}));
    EXPECT_EQ(r.status, 1);
}

// Names fill a 1000-byte buffer: 999 characters are kept, the rest cut off,
// while the name size in the header still says where the data starts.
TEST(Faults, NamesLongerThan999CharactersAreCutTo999) {
    SKIP_ON_WINDOWS();
    std::string dirs;
    for (int i = 0; i < 4; ++i) dirs += std::string(199, char('p' + i)) + "/";  // 800 characters
    for (size_t length : {998u, 999u, 1000u, 1300u}) {
        SCOPED_TRACE(length);
        std::string name = dirs + std::string(length - dirs.size(), 'f');
        std::string kept = name.substr(0, std::min<size_t>(length, 999));
        ScratchDir src;
        write_file(src / "in.cpio", ArchiveBuilder().file(name, "long").file("after.txt", "ok").trailer().bytes());
        ScratchDir out;

        ToolResult r = run_tool({src / "in.cpio"}, out.path());

        uint64_t data_at = align4(110 + length + 1);
        uint64_t after_at = align4(align4(data_at + 4) + 110 + 10);
        EXPECT_EQ(r.out, opening(src / "in.cpio") + extracting_line(kept, 4, length + 1, data_at) +
                             extracting_line("after.txt", 2, 10, after_at) + trailer_end(4, {2}));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_file(out / kept), "long");
        EXPECT_EQ(read_file(out / "after.txt"), "ok");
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
