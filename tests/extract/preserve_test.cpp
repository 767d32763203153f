// --preserve against GNU cpio -idm as root: modes, owners, times, links,
// device nodes and FIFOs; and links the archive makes are never followed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "support/archive_builder.h"
#include "support/expected_lines.h"
#include "support/tool_runner.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// Nothing inside s is escaped, so a path holding a single quote would end the quoting early.
std::string sh_quoted(const std::string& s) { return "'" + s + "'"; }

// The ASSERT leaves only this helper when a command fails; the caller runs on with the failure
// recorded.
void run_shell(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// What a path is, as far as --preserve gives it back; times apart.
std::string kept(const std::string& path) {
    // lstat describes a link itself, so a link made as a plain file, or the other way round, shows
    // in the mode.
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return "missing";
    // The mode is printed in decimal with its type bits: a regular file of mode 0644 (0100644)
    // owned by root starts "33188 0:0".
    std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid);
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        what += " dev " + std::to_string(major(st.st_rdev)) + "," + std::to_string(minor(st.st_rdev));
    if (S_ISLNK(st.st_mode)) what.append(" -> ").append(fs::read_symlink(path).string());
    if (S_ISREG(st.st_mode)) what.append(" ").append(read_file(path));
    return what;
}

// A missing path gives -1, so two missing files compare equal; callers also check against
// kArchiveTime.
long mtime_of(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_mtime) : -1;
}

// Must equal the time given to touch in SetUp.
constexpr long kArchiveTime = 1000000000;

// SetUp builds a tree with one of each kind of entry and packs it with the real cpio. The skips
// there also keep the test bodies from running.
class PreserveAsRoot : public ::testing::Test {
protected:
    void SetUp() override {
        if (windows_mode()) GTEST_SKIP() << "links, owners and nodes are POSIX matters";
        if (geteuid() != 0) GTEST_SKIP() << "owners and device nodes need root";
        if (std::system("command -v cpio >/dev/null 2>&1") != 0) GTEST_SKIP() << "cpio is not installed";
        std::string t = sh_quoted(tree.path());
        // touch comes last because making or writing files moves the times, that of secret
        // included when f is made in it; -h stamps the links rather than their targets.
        run_shell("cd " + t + " && mkdir -m 0700 secret && echo hi > secret/f && chmod 0640 secret/f"
                  " && printf '#!/bin/sh\\n' > init && chmod 0755 init && ln -s init sh && ln -s ../../x out"
                  " && mkfifo fifo && mknod null c 1 3 && mknod disk b 8 0 && chown 1234:5678 init"
                  " && chown -h 42:43 sh && echo s > suid && chmod 04711 suid"
                  " && touch -h -d @1000000000 init sh out fifo null disk suid secret/f secret");
        archive = in / "tree.cpio";
        // Sorting puts secret ahead of secret/f, and %P drops the leading "./". The archive lies
        // in another directory, so find never lists it.
        run_shell("cd " + t + " && find . -mindepth 1 -printf '%P\\n' | sort | cpio -o -H newc --quiet > " +
                  sh_quoted(archive));
    }
    ScratchDir tree, in, by_cpio, out;
    std::string archive;
};

TEST_F(PreserveAsRoot, MakesWhatCpioIdmMakes) {
    run_shell("cd " + sh_quoted(by_cpio.path()) + " && cpio -idm --quiet < " + sh_quoted(archive));

    ToolResult r = run_tool({"-p", archive}, out.path());

    EXPECT_EQ(r.status, 0) << r.out;
    // Eight entries that are not directories (init, sh, out, fifo, null, disk, secret/f, suid) and
    // one directory, secret.
    EXPECT_NE(r.out.find(summary_line({8, 1})), std::string::npos) << r.out;
    for (const char* name : {"init", "sh", "out", "fifo", "null", "disk", "secret", "secret/f", "suid"})
        EXPECT_EQ(kept(out / name), kept(by_cpio / name)) << name;
    // A fixed value beside the comparison with cpio, so a setuid bit lost by both would still
    // fail.
    EXPECT_EQ(kept(out / "suid"), std::to_string(S_IFREG | 04711) + " 0:0 s\n");
    // Files, nodes and FIFOs as cpio sets them; directories and links,
    // which cpio leaves at the time they were made, too.
    for (const char* name : {"init", "fifo", "null", "disk", "secret/f"}) {
        EXPECT_EQ(mtime_of(out / name), mtime_of(by_cpio / name)) << name;
        EXPECT_EQ(mtime_of(out / name), kArchiveTime) << name;
    }
    // For secret this holds only if its time is set after secret/f is made, since a new file moves
    // its directory's time.
    for (const char* name : {"secret", "sh", "out"}) EXPECT_EQ(mtime_of(out / name), kArchiveTime) << name;
}

TEST_F(PreserveAsRoot, WithoutItEverythingStaysAsBefore) {
    ToolResult r = run_tool({archive}, out.path());

    // Without the option the link comes out as a regular file holding its target, "init", as its
    // bytes.
    EXPECT_EQ(kept(out / "sh"), std::to_string(S_IFREG | 0644) + " 0:0 init");
    EXPECT_NE(r.out.find("Note: Special file not made - null \n"), std::string::npos) << r.out;
    EXPECT_EQ(kept(out / "null"), "missing");
    EXPECT_NE(mtime_of(out / "init"), kArchiveTime);
}

// A link the archive made never carries a later entry anywhere, inside or out.
TEST(Preserve, LinksAreNeverFollowed) {
    if (windows_mode()) GTEST_SKIP() << "the Windows build makes no links";
    ScratchDir in, out, away;
    std::string archive = in / "a.cpio";
    // Both links precede the entries that go through them, so they already exist when inside/x and
    // outside/y are reached.
    write_file(archive, ArchiveBuilder()
                            .dir("real")
                            .typed("inside", 0120777, "real")
                            .typed("outside", 0120777, away.path())
                            .file("inside/x", "1")
                            .file("outside/y", "2")
                            .file("real/z", "3")
                            .trailer()
                            .bytes());

    ToolResult r = run_tool({"--preserve", archive}, out.path());

    EXPECT_NE(r.out.find("Error: Unsafe name refused - inside/x \n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Error: Unsafe name refused - outside/y \n"), std::string::npos) << r.out;
    EXPECT_EQ(fs::read_symlink(out / "inside"), "real");
    EXPECT_EQ(fs::read_symlink(out / "outside"), away.path());
    EXPECT_TRUE(fs::is_empty(away.path()));
    std::map<std::string, std::string> real{{"real/z", "3"}};
    // real/z comes after both refusals, so its data shows that the run went on.
    EXPECT_EQ(read_file(out / "real/z"), "3");
    // Following the link inside would have put x here.
    EXPECT_FALSE(fs::exists(out / "real/x"));
    EXPECT_EQ(r.status, 3);
}

}  // namespace
