// Archives written by GNU cpio of a real tree must come back byte for byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/expected_archive.h"
#include "support/tool_runner.h"
#include "support/case_names.h"

using namespace testing_support;

namespace {

bool have_cpio() { return std::system("command -v cpio >/dev/null 2>&1") == 0; }

// Works for paths without a single quote of their own, which would end the quoting early.
std::string shell_quoted(const std::string& s) { return "'" + s + "'"; }

// Covers nested and empty directories, a name with a space, every byte value, long runs of NULs,
// lengths that need padding, and files of exactly one window and of several.
void make_tree(const ScratchDir& tree) {
    namespace fs = std::filesystem;
    fs::create_directories(tree / "docs/deep/deeper/deepest");
    fs::create_directories(tree / "bin");
    fs::create_directories(tree / "empty-dir");
    write_file(tree / "README", "plain text\nsecond line\n");
    write_file(tree / "docs/notes.txt", "a");
    write_file(tree / "docs/deep/deeper/deepest/leaf.bin", binary_data(3, 11));
    write_file(tree / "bin/large.bin", binary_data(123457, 12));
    write_file(tree / "bin/window.bin", binary_data(30000, 13));
    write_file(tree / "bin/zeros.bin", std::string(65536, '\0'));
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    write_file(tree / "bin/every-byte", all);
    write_file(tree / "docs/with space.txt", "spaced");
}

class GnuCpioArchive : public ::testing::TestWithParam<const char*> {};

TEST_P(GnuCpioArchive, ExtractsByteIdentical) {
    if (!have_cpio()) GTEST_SKIP() << "cpio is not installed";
    ScratchDir tree, in, out;
    make_tree(tree);
    std::string archive = in / "tree.cpio";
    // Leaves out "." and sorts the names, so a directory comes before what it holds. The archive
    // is written to another scratch directory, or find could list it as part of the tree.
    std::string command = "cd " + shell_quoted(tree.path()) + " && find . -mindepth 1 -printf '%P\\n' | sort | cpio -o -H " +
                          GetParam() + " --quiet > " + shell_quoted(archive);
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    ToolResult r = run_tool({archive}, out.path());

    EXPECT_EQ(r.status, 0) << r.out;
    // Clean archives print only entry lines between the opening and the end.
    ASSERT_GE(r.out.size(), opening(archive).size());
    EXPECT_EQ(r.out.substr(0, opening(archive).size()), opening(archive));
    auto want = read_tree(tree.path());
    Made made;
    // Directories are told from files by the "<dir>" marker of read_tree, so no file in make_tree
    // may have that text as its contents.
    for (const auto& [name, bytes] : want) ++(bytes == "<dir>" ? made.dirs : made.files);
    // The NUL blocks cpio pads its output with are no junk.
    std::string end = trailer_end(123457, made);
    // Stops the test before the subtraction below, which would wrap around if the output were
    // shorter than the expected end.
    ASSERT_GE(r.out.size(), end.size());
    EXPECT_EQ(r.out.substr(r.out.size() - end.size()), end);
    EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("ajusted"), std::string::npos) << r.out;
    EXPECT_EQ(read_tree(out.path()), want);
    // One line for each entry, and one for the trailer.
    size_t entry_lines = 0;
    // Looks at the text after each newline; 12 and 20 are the lengths of the two prefixes. The
    // step past the newline keeps the search from finding it again.
    for (size_t at = 0; (at = r.out.find('\n', at)) != std::string::npos; ++at)
        if (r.out.compare(at + 1, 12, "Extracting: ") == 0 || r.out.compare(at + 1, 20, "Creating directory: ") == 0)
            ++entry_lines;
    // The extra one is the trailer, which prints as a directory line.
    EXPECT_EQ(entry_lines, want.size() + 1);
}

INSTANTIATE_TEST_SUITE_P(Formats, GnuCpioArchive, ::testing::Values("newc", "crc"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return name_part(info.param); });

// GNU cpio writes 0 as the checksum of a link (and of a directory), so only
// a regular file's sum is compared; a file's wrong sum is still said.
TEST(GnuCpioCrc, ChecksOnlyRegularFilesSums) {
    if (!have_cpio()) GTEST_SKIP() << "cpio is not installed";
    ScratchDir tree, in, out, out_bad;
    write_file(tree / "f", "hello\n");
    std::filesystem::create_symlink("f", tree / "l");
    std::filesystem::create_directory(tree / "d");
    std::string archive = in / "tree.cpio";
    std::string command = "cd " + shell_quoted(tree.path()) + " && printf 'd\\nf\\nl\\n' | cpio -o -H crc --quiet > " +
                          shell_quoted(archive);
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    ToolResult r = run_tool({archive}, out.path());

    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("checksum"), std::string::npos) << r.out;
    // The link is stored as a file holding its target's name.
    EXPECT_EQ(read_file(out / "l"), "f");
    std::string bytes = read_file(archive);
    size_t data = bytes.find("hello\n");
    ASSERT_NE(data, std::string::npos);
    // Swapping h for j keeps the length, so the layout still holds, but raises the byte sum from
    // 542 to 544 while the header keeps the old one.
    bytes[data] = 'j';
    write_file(in / "bad.cpio", bytes);
    ToolResult bad = run_tool({in / "bad.cpio"}, out_bad.path());
    // A wrong sum does not stop the run: it ends with 3, and the note names f alone, not the link
    // whose stored sum is 0.
    EXPECT_EQ(bad.status, 3) << bad.out;
    EXPECT_NE(bad.out.find("Note: f fails its checksum \n"), std::string::npos) << bad.out;
    EXPECT_EQ(bad.out.find("Note: l fails"), std::string::npos) << bad.out;
}

}  // namespace
