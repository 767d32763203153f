// Directories and targets are made beneath the directory the run began in:
// parents only when missing, never through a link that leads out, and
// nothing but a regular file is ever written.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "support/expected_archive.h"
#include "support/expected_lines.h"
#include "support/system_reason.h"
#include "support/tool_runner.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

#define SKIP_ON_WINDOWS() \
    if (windows_mode()) GTEST_SKIP() << "POSIX links and special files"

std::string refused(const std::string& name) {
    return "Error: Unsafe name refused - " + name + " \n" + kContinueAction;
}

// Like read_tree, but a link shows as "-> " and its text and is not entered.
std::map<std::string, std::string> tree_with_links(const std::string& root) {
    std::map<std::string, std::string> tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = it->path().lexically_relative(root).string();
        if (it->is_symlink()) tree[rel] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory()) tree[rel] = "<dir>";
        else if (it->is_regular_file()) tree[rel] = read_file(it->path().string());
        else tree[rel] = "<special>";
    }
    return tree;
}

// A sentinel directory holding a probe file and a directory "outside",
// with the run's directory "work" beside them.
struct Sentinel {
    ScratchDir root;
    std::string work = root / "work";
    Sentinel() {
        write_file(root / "probe", "keep");
        fs::create_directories(root / "outside");
        fs::create_directories(work);
    }
    void link(const std::string& name, const std::string& to) const { fs::create_symlink(to, work + "/" + name); }
    std::map<std::string, std::string> before_run() const { return tree_with_links(root.path()); }
};

struct LinkCase {
    bool directory;
    std::string name;
    std::string made;  // what the entry makes under work, or "" when it is refused
};

// Branches left and come back to, parents never listed, and a directory named
// like the trailer after a trailer: each must still exist at the end.
}  // namespace

TEST(Parents, EveryParentExistsWhateverTheOrder) {
    ExpectedArchive e;
    e.dir("a").file("a/b/c/x", "x").file("a/b/y", "y").dir("a/b/c/d").file("q/r/s", "s").file("q/t", "t");
    e.file("q/r/u", "u").dir("a//e").file("a//e/f", "f").file("a/b/c/d/g", "g");
    e.archive.trailer().raw(std::string(1000, '\0'));
    e.lines += dir_line("TRAILER!!!");
    e.file("TRAILER!!!/z", "z");
    e.tree.erase("a/");
    e.tree.erase("a//e");
    e.tree.erase("a//e/f");
    e.tree["a/e"] = "<dir>";
    e.tree["a/e/f"] = "f";
    e.archive.trailer();
    ScratchDir in, out;
    write_file(in / "in.cpio", e.bytes());

    ToolResult r = run_tool({in / "in.cpio"}, out.path());

    EXPECT_EQ(r.out, opening(in / "in.cpio") + e.lines + trailer_end(1, e.made));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_tree(out.path()), e.tree);
}

// Links the directory already holds, out and in; the whole sentinel is
// compared, so anything made through a link that leads out shows.
TEST(Links, ThoseLeadingOutRefuseTheEntryThoseInsideAreFollowed) {
    SKIP_ON_WINDOWS();
    const std::vector<LinkCase> cases{
        {false, "abs/x", ""},           // absolute
        {false, "up/x", ""},            // ../..
        {false, "sib/x", ""},           // ../outside
        {false, "c1/x", ""},            // a chain of two: c1 -> c2 -> ../outside
        {false, "abs", ""},             // the target itself is the link
        {false, "dangling", ""},        // a link to a file not yet there, outside
        {false, "d/back/x", ""},        // inside at first, then out: d/back -> ../../outside
        {true, "abs", ""},
        {true, "abs/new", ""},
        {true, "c1/new/deeper", ""},
        {false, "in/x", "d/x"},         // in -> d
        {false, "i1/y", "d/y"},         // i1 -> i2 -> d
        {false, "d/self/z", "d/z"},     // d/self -> ../d
        {false, "to_new", "new.txt"},   // a link inside to a file not yet there
        {true, "in/sub", "d/sub"},
        {true, "i1/a/b", "d/a/b"},      // parents missing behind a link inside
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.directory ? "directory " : "file ") + c.name);
        Sentinel s;
        fs::create_directories(s.work + "/d");
        s.link("abs", s.root / "outside");
        s.link("up", "../..");
        s.link("sib", "../outside");
        s.link("c1", "c2");
        s.link("c2", "../outside");
        s.link("dangling", "../outside/new.txt");
        s.link("d/back", "../../outside");
        s.link("in", "d");
        s.link("i1", "i2");
        s.link("i2", "d");
        s.link("d/self", "../d");
        s.link("to_new", "new.txt");
        ExpectedArchive e;
        if (c.directory) e.dir(c.name);
        else e.file(c.name, "data");
        e.file("after.txt", "after").archive.trailer();
        std::map<std::string, std::string> want = s.before_run();
        want["work/after.txt"] = "after";
        for (std::string part = c.made; !part.empty(); part = fs::path(part).parent_path().string())
            if (!want.count("work/" + part)) want["work/" + part] = "<dir>";
        if (!c.made.empty() && !c.directory) want["work/" + c.made] = "data";
        ScratchDir in;
        write_file(in / "in.cpio", e.bytes());

        ToolResult r = run_tool({in / "in.cpio"}, s.work);

        std::string lines = e.lines;
        Made made = e.made;
        if (c.made.empty()) {
            size_t after = lines.find("Extracting: after.txt");
            lines.insert(after, refused(c.name));
            made = {1, 0, 1};  // after.txt alone
        }
        EXPECT_EQ(r.out, opening(in / "in.cpio") + lines + trailer_end(e.largest, made));
        EXPECT_EQ(r.status, normal_status(made));
        EXPECT_EQ(tree_with_links(s.root.path()), want);
    }
}

// What has the name already and is no regular file is never written: the
// open neither blocks nor cuts it, the entry's data is passed over with the
// warning, and the run goes on.
TEST(SpecialTargets, AreNeverWrittenAndTheRunGoesOn) {
    SKIP_ON_WINDOWS();
    Sentinel s;
    ASSERT_EQ(mkfifo((s.work + "/fifo").c_str(), 0666), 0);
    fs::create_directories(s.work + "/dir");
    fs::create_symlink("fifo", s.work + "/to_fifo");
    bool device = mknod((s.work + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    s.link("devnull", "/dev/null");
    ExpectedArchive e;
    e.file("fifo", "data1").file("dir", "data2").file("to_fifo", "data3");
    if (device) e.file("null", "data4");
    e.file("devnull", "data5").file("after.txt", "after").archive.trailer();
    std::map<std::string, std::string> want = s.before_run();
    want["work/after.txt"] = "after";
    ScratchDir in;
    write_file(in / "in.cpio", e.bytes());

    ToolResult r = run_tool({in / "in.cpio"}, s.work, 20);

    ASSERT_FALSE(r.timed_out);
    std::string lines = e.lines;
    for (const char* name : {"fifo", "dir", "to_fifo", "null"}) {
        size_t line = lines.find(std::string("Extracting: ") + name + " ");
        if (line != std::string::npos) lines.insert(lines.find('\n', line) + 1, kCannotCreate);
    }
    // /dev/null is reached by an absolute link, which leads out.
    lines.insert(lines.find("Extracting: after.txt"), refused("devnull"));
    EXPECT_EQ(r.out, opening(in / "in.cpio") + lines + trailer_end(5, {1, 0, device ? 5ul : 4ul}));
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(tree_with_links(s.root.path()), want);
}

// A close that fails is a write that failed: the run stops there, and what
// was written stays.
TEST(CloseFailure, StopsTheRunAsAFailedWrite) {
    SKIP_ON_WINDOWS();
    ArchiveBuilder a;
    a.dir("d").file("d/a", "data").file("b", "x").trailer();
    ScratchDir in, out;
    write_file(in / "in.cpio", a.bytes());

    ToolResult r = run_other_binary(PONDREL_CLOSE_FAILS_BINARY, {in / "in.cpio"}, out.path());

    EXPECT_EQ(r.out, opening(in / "in.cpio") + dir_line("d") + file_line("d/a", 4, 4, 228) +
                         "Error: Target - fail to write required data\n" + failed_call_note("d/a", EIO, 0) +
                         stop_end({0, 1, 0}));
    EXPECT_EQ(r.status, 1);
    std::map<std::string, std::string> want{{"d", "<dir>"}, {"d/a", "data"}};
    EXPECT_EQ(read_tree(out.path()), want);
}

// Under Wine a device or FIFO of the host stands in for a Windows device:
// the handle opens, but it is no disk file, so it is never written.
TEST(SpecialTargets, AreNeverWrittenOnWindows) {
    if (!windows_mode()) GTEST_SKIP() << "Windows device targets";
    ScratchDir out, in;
    fs::create_symlink("/dev/null", out / "devnull");
    ASSERT_EQ(mkfifo((out / "fifo").c_str(), 0666), 0);
    ExpectedArchive e;
    e.file("devnull", "data1").file("fifo", "data2").file("after.txt", "after").archive.trailer();
    write_file(in / "in.cpio", e.bytes());

    ToolResult r = run_tool({in / "in.cpio"}, out.path(), 60);

    ASSERT_FALSE(r.timed_out);
    std::string lines = e.lines;
    for (const char* name : {"devnull", "fifo"}) {
        size_t line = lines.find(std::string("Extracting: ") + name + " ");
        lines.insert(lines.find('\n', line) + 1, kCannotCreate);
    }
    EXPECT_EQ(r.out, opening(in / "in.cpio") + lines + trailer_end(5, {1, 0, 2}));
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(read_file(out / "after.txt"), "after");
}

namespace {

ino_t inode_of(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

}  // namespace

// A target that shares its inode with a name elsewhere is replaced, never
// written in place: the other name keeps its bytes, outside the run's
// directory too. A target with no other name is rewritten as before.
TEST(ExistingTargets, ANameWithOtherLinksIsReplacedNotWrittenThrough) {
    Sentinel s;
    write_file(s.root / "outside/file", "precious");
    ASSERT_EQ(link((s.root / "outside/file").c_str(), (s.work + "/victim").c_str()), 0);
    fs::create_directories(s.work + "/d");
    write_file(s.work + "/d/twin", "twin bytes, longer than the new data");
    ASSERT_EQ(link((s.work + "/d/twin").c_str(), (s.work + "/d/other").c_str()), 0);
    ASSERT_EQ(link((s.work + "/d/twin").c_str(), (s.work + "/d/third").c_str()), 0);
    fs::create_symlink("d/twin", s.work + "/via_link");
    write_file(s.work + "/single", "old single bytes");
    const ino_t single = inode_of(s.work + "/single");
    ExpectedArchive e;
    e.file("victim", "new").file("d/other", "other new").file("via_link", "through").file("single", "s");
    e.archive.trailer();
    ScratchDir in;
    write_file(in / "in.cpio", e.bytes());

    ToolResult r = run_tool({in / "in.cpio"}, s.work);

    EXPECT_EQ(r.out, opening(in / "in.cpio") + e.lines + trailer_end(9, e.made));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(s.root / "outside/file"), "precious");
    EXPECT_EQ(read_file(s.work + "/victim"), "new");
    EXPECT_EQ(read_file(s.work + "/d/twin"), "twin bytes, longer than the new data");
    EXPECT_EQ(read_file(s.work + "/d/third"), "twin bytes, longer than the new data");
    EXPECT_EQ(read_file(s.work + "/d/other"), "other new");
    // The link itself is the name replaced; what it led to is left alone.
    EXPECT_FALSE(fs::is_symlink(s.work + "/via_link"));
    EXPECT_EQ(read_file(s.work + "/via_link"), "through");
    EXPECT_NE(inode_of(s.work + "/victim"), inode_of(s.root / "outside/file"));
    EXPECT_EQ(inode_of(s.work + "/single"), single);
    EXPECT_EQ(read_file(s.work + "/single"), "s");
    // Nothing is left beside the names that were replaced.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(s.work)) names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"d", "single", "via_link", "victim"}));
}

// A FIFO with a reader that has a file entry's name: opening it for writing
// would wake the reader (and its close would show as a write-close), so its
// type must be known without such an open.
TEST(ExistingTargets, AFifoIsNeverOpenedForWriting) {
    SKIP_ON_WINDOWS();
    ScratchDir in, out;
    ASSERT_EQ(mkfifo((out / "fifo").c_str(), 0666), 0);
    fs::create_symlink("fifo", out / "to_fifo");
    int reader = open((out / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    int watch = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, (out / "fifo").c_str(), IN_OPEN | IN_CLOSE_WRITE), 0);
    ExpectedArchive e;
    e.file("fifo", "data1").file("to_fifo", "data2").file("after.txt", "after").archive.trailer();
    write_file(in / "in.cpio", e.bytes());

    ToolResult r = run_tool({in / "in.cpio"}, out.path(), 20);

    ASSERT_FALSE(r.timed_out);
    std::string lines = e.lines;
    for (const char* name : {"fifo", "to_fifo"}) {
        size_t line = lines.find(std::string("Extracting: ") + name + " ");
        lines.insert(lines.find('\n', line) + 1, kCannotCreate);
    }
    EXPECT_EQ(r.out, opening(in / "in.cpio") + lines + trailer_end(5, {1, 0, 2}));
    alignas(inotify_event) char events[4096];
    ssize_t got = read(watch, events, sizeof events);
    EXPECT_EQ(got, -1) << "the FIFO was opened";
    close(watch);
    close(reader);
}
