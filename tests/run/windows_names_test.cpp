// How names with "\" and drive or root prefixes land, on each platform. The
// WindowsNames cases run only against the .exe, the Posix ones only natively.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/archive_builder.h"
#include "support/tool_runner.h"

using namespace testing_support;

namespace {

// A lone file entry at offset 0: its data starts after the header and the
// name, rounded up to four.
std::string extracting_line(const std::string& name, size_t size) {
    size_t at = (110 + name.size() + 1 + 3) / 4 * 4;
    char hex[32];
    std::snprintf(hex, sizeof hex, "%zx", at);
    return "Extracting: " + name + " - " + std::to_string(size) + "+" + std::to_string(name.size() + 1) +
           " bytes, abs " + std::to_string(at) + " " + hex + "\n";
}

std::string refused(const std::string& name) {
    return "Error: Unsafe name refused - " + name + " \nAction: Press any key to continue... \n";
}

// Runs `archive` in root/work/out, so a name that climbs two levels would
// show up in root's tree.
struct NestedRun {
    ScratchDir root;
    std::string out_dir;
    ToolResult result;

    explicit NestedRun(const ArchiveBuilder& archive) {
        out_dir = root / "work/out";
        std::filesystem::create_directories(out_dir);
        write_file(root / "in.cpio", archive.bytes());
        result = run_tool({root / "in.cpio"}, out_dir);
    }
    std::map<std::string, std::string> tree() const { return read_tree(root.path()); }
};

}  // namespace

TEST(WindowsNames, BackslashParentsAndRootedNamesAreRefused) {
    if (!windows_mode()) GTEST_SKIP() << "Windows reading of names";
    const char* names[] = {"..\\x", "a\\..\\..\\x", "..\\..\\x", "a/..\\..\\x", "C:x", "C:\\x",
                           "c:/x", "\\x", "/x", "\\\\server\\share\\x", "//server/share/x"};
    for (const char* name : names) {
        ArchiveBuilder a;
        a.file(name, "data").trailer();
        NestedRun run(a);
        EXPECT_EQ(run.result.out, opening(run.root / "in.cpio") + extracting_line(name, 4) + refused(name) +
                                      trailer_end(4, {0, 0, 1}))
            << name;
        EXPECT_EQ(run.result.status, 0) << name;
        std::map<std::string, std::string> want{
            {"in.cpio", a.bytes()}, {"work", "<dir>"}, {"work/out", "<dir>"}};
        EXPECT_EQ(run.tree(), want) << name;
    }
}

TEST(WindowsNames, RefusedDirectoryIsNotMade) {
    if (!windows_mode()) GTEST_SKIP() << "Windows reading of names";
    ArchiveBuilder a;
    a.dir("..\\d").dir("C:\\d").trailer();
    NestedRun run(a);
    EXPECT_EQ(run.result.out, opening(run.root / "in.cpio") + "Creating directory: ..\\d \n" + refused("..\\d") +
                                  "Creating directory: C:\\d \n" + refused("C:\\d") + trailer_end(0, {0, 0, 2}));
    EXPECT_EQ(run.result.status, 0);
    std::map<std::string, std::string> want{{"in.cpio", a.bytes()}, {"work", "<dir>"}, {"work/out", "<dir>"}};
    EXPECT_EQ(run.tree(), want);
}

TEST(WindowsNames, BackslashSeparatedFileGetsItsParentsMade) {
    if (!windows_mode()) GTEST_SKIP() << "Windows reading of names";
    ArchiveBuilder a;
    a.file("a\\b\\c.txt", "hello").trailer();
    NestedRun run(a);
    EXPECT_EQ(run.result.out, opening(run.root / "in.cpio") + extracting_line("a\\b\\c.txt", 5) + trailer_end(5, {1}));
    EXPECT_EQ(run.result.status, 0);
    std::map<std::string, std::string> want{{"a", "<dir>"}, {"a/b", "<dir>"}, {"a/b/c.txt", "hello"}};
    EXPECT_EQ(read_tree(run.out_dir), want);
}

TEST(PosixNames, BackslashAndDriveNamesAreOrdinaryFileNames) {
    if (windows_mode()) GTEST_SKIP() << "POSIX reading of names";
    const char* names[] = {"..\\x", "a\\..\\..\\x", "C:x", "C:\\x", "\\x", "\\\\server\\x", "a\\b\\c.txt"};
    for (const char* name : names) {
        ArchiveBuilder a;
        a.file(name, "data").trailer();
        NestedRun run(a);
        EXPECT_EQ(run.result.out, opening(run.root / "in.cpio") + extracting_line(name, 4) + trailer_end(4, {1})) << name;
        EXPECT_EQ(run.result.status, 0) << name;
        std::map<std::string, std::string> want{{name, "data"}};
        EXPECT_EQ(read_tree(run.out_dir), want) << name;
    }
}
