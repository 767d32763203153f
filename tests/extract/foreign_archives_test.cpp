// Archives of one tree written by GNU cpio, bsdtar and busybox, with empty
// files, hard links, a FIFO, a symbolic link and names from the root: the
// tree made must be the one `cpio -idm` makes, but for the two documented
// differences (links are stored as files, special files are not made).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "support/expected_archive.h"
#include "support/tool_runner.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

bool have(const char* tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

std::string shell_quoted(const std::string& s) { return "'" + s + "'"; }

void make_tree(const std::string& root) {
    fs::create_directories(root + "/etc/empty-dir");
    fs::create_directories(root + "/usr/bin");
    write_file(root + "/etc/environment", "");
    write_file(root + "/__init__.py", "");
    write_file(root + "/usr/bin/perl", binary_data(70000, 21));
    fs::create_hard_link(root + "/usr/bin/perl", root + "/usr/bin/perl5.36");
    fs::create_hard_link(root + "/usr/bin/perl", root + "/perl-too");
    write_file(root + "/empty-a", "");
    fs::create_hard_link(root + "/empty-a", root + "/etc/empty-b");  // a set without data
    write_file(root + "/plain.txt", "plain\n");
    ASSERT_EQ(mkfifo((root + "/fifo").c_str(), 0644), 0);
    fs::create_symlink("usr/bin/perl", root + "/perl-link");
}

// Large contents as their size and a hash, so a mismatch prints legibly.
std::string summary(const std::string& bytes) {
    if (bytes.size() <= 64) return bytes;
    return std::to_string(bytes.size()) + " bytes, hash " + std::to_string(std::hash<std::string>{}(bytes));
}

// Every path, with what it holds; symbolic links as the file this tool
// makes of them, FIFOs left out as this tool leaves them out.
struct Tree {
    std::map<std::string, std::string> entries;
    std::set<std::set<std::string>> link_sets;  // names sharing an inode, data and all
};

Tree read_as_made(const std::string& root) {
    Tree t;
    std::map<ino_t, std::set<std::string>> by_inode;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        // Lexically: fs::relative would resolve a link to its target's name.
        std::string rel = e.path().lexically_relative(root).string();
        struct stat st;
        if (lstat(e.path().c_str(), &st) != 0) continue;
        if (S_ISFIFO(st.st_mode)) continue;
        if (S_ISLNK(st.st_mode)) t.entries[rel] = fs::read_symlink(e.path()).string();
        else if (S_ISDIR(st.st_mode)) t.entries[rel] = "<dir>";
        else t.entries[rel] = summary(read_file(e.path().string()));
        // The names of a set without data stay separate empty files here.
        if (S_ISREG(st.st_mode) && st.st_nlink > 1 && st.st_size > 0) by_inode[st.st_ino].insert(rel);
    }
    for (const auto& [inode, names] : by_inode) t.link_sets.insert(names);
    return t;
}

struct Writer {
    const char* title;
    const char* tool;
    // Run in the tree's parent with $T the tree's absolute path.
    const char* command;
};

class ForeignArchive : public ::testing::TestWithParam<Writer> {};

TEST_P(ForeignArchive, MakesTheTreeCpioMakes) {
    const Writer& w = GetParam();
    if (windows_mode()) GTEST_SKIP() << "POSIX trees";
    if (!have("cpio") || !have(w.tool)) GTEST_SKIP() << "cpio or " << w.tool << " is not installed";
    ScratchDir src, ours, theirs;
    std::string tree = src / "tree";
    make_tree(tree);
    std::string archive = src / "tree.cpio";
    std::string command = "cd " + shell_quoted(src.path()) + " && T=" + shell_quoted(tree) + " && " + w.command + " > " +
                          shell_quoted(archive) + " 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::string reference = "cd " + shell_quoted(theirs.path()) + " && cpio -idm --quiet --no-absolute-filenames < " +
                            shell_quoted(archive) + " 2>/dev/null";
    ASSERT_EQ(std::system(reference.c_str()), 0) << reference;

    ToolResult r = run_tool({archive}, ours.path());

    EXPECT_EQ(r.status, 0) << r.out;  // the FIFO is left out on purpose: no loss
    EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Note: Special file not made - "), std::string::npos) << r.out;
    Tree want = read_as_made(theirs.path());
    Tree got = read_as_made(ours.path());
    EXPECT_EQ(got.entries, want.entries);
    EXPECT_EQ(got.link_sets, want.link_sets);
    EXPECT_FALSE(want.link_sets.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Writers, ForeignArchive,
    ::testing::Values(Writer{"GnuCpio", "cpio", "cd tree && find . | cpio -o -H newc --quiet"},
                      Writer{"GnuCpioAbsolute", "cpio", "find \"$T\" | cpio -o -H newc --quiet"},
                      Writer{"Bsdtar", "bsdtar", "cd tree && bsdtar --format newc -cf - ."},
                      Writer{"BsdtarAbsolute", "bsdtar", "bsdtar --format newc -cPf - \"$T\""},
                      Writer{"Busybox", "busybox", "cd tree && find . | busybox cpio -o -H newc"}),
    [](const ::testing::TestParamInfo<Writer>& info) { return info.param.title; });

}  // namespace
