// Opening beneath a directory: the kernel's openat2 and the walk over
// components that stands in for it on older kernels must agree, entry for
// entry, on what they open and on why they refuse.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "platform/posix_beneath.h"
#include "support/tool_runner.h"

using namespace pondrel::platform;
using namespace testing_support;
namespace fs = std::filesystem;

namespace {

struct Opened {
    int error = 0;  // 0: opened
    dev_t dev = 0;
    ino_t ino = 0;
};

Opened describe(int fd) {
    Opened o;
    if (fd < 0) {
        o.error = errno;
        return o;
    }
    struct stat st;
    EXPECT_EQ(fstat(fd, &st), 0);
    o.dev = st.st_dev;
    o.ino = st.st_ino;
    close(fd);
    return o;
}

// Every name under `root`, links not entered.
std::set<std::string> names(const std::string& root) {
    std::set<std::string> all;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        all.insert(it->path().lexically_relative(root).string());
    return all;
}

// Work holds d/x, links in and out, and lies beside a file outside.
struct Tree {
    ScratchDir root;
    std::string work = root / "work";
    int dir = -1;
    Tree() {
        fs::create_directories(work + "/d");
        write_file(work + "/d/x", "x");
        write_file(root / "outside", "keep");
        const char* links[][2] = {{"in", "d"}, {"i1", "i2"}, {"i2", "d"}, {"d/self", "../d"},
                                  {"up", "../.."}, {"c1", "c2"}, {"c2", "../"}, {"d/back", "../../"},
                                  {"loop", "loop"}, {"to_new", "d/new"}, {"dangling", "../made"},
                                  {"slash", "d/"}, {"file_link", "d/x"}};
        for (auto& l : links) fs::create_symlink(l[1], work + "/" + l[0]);
        fs::create_symlink(root / "outside", work + "/abs");
        dir = open(work.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        EXPECT_GE(dir, 0);
    }
    ~Tree() { close(dir); }
};

struct Case {
    const char* path;
    int flags;
    int error;  // what both must answer: 0 opened, else errno
};

const int kRead = O_RDONLY;
const int kDir = O_PATH | O_DIRECTORY;
const int kCreate = O_WRONLY | O_CREAT;
const int kLook = O_PATH;  // how a target is looked at before it is opened

}  // namespace

TEST(OpenBeneath, KernelAndWalkAgree) {
    const Case cases[] = {
        {"d/x", kRead, 0},          {"in/x", kRead, 0},        {"i1/x", kRead, 0},
        {"d/self/x", kRead, 0},     {"d/../d/x", kRead, 0},    {"d/./x", kRead, 0},
        {"d//x", kRead, 0},         {"d/", kDir, 0},           {".", kDir, 0},
        {"d/..", kDir, 0},          {"file_link", kRead, 0},   {"slash", kDir, 0},
        {"../outside", kRead, EXDEV}, {"d/../../outside", kRead, EXDEV}, {"..", kDir, EXDEV},
        {"up", kDir, EXDEV},        {"up/outside", kRead, EXDEV}, {"c1/outside", kRead, EXDEV},
        {"d/back/outside", kRead, EXDEV}, {"abs", kRead, EXDEV}, {"dangling", kCreate, EXDEV},
        {"loop", kRead, ELOOP},     {"missing/x", kRead, ENOENT}, {"d/x/y", kRead, ENOTDIR},
        {"d/x/", kDir, ENOTDIR},    {"d", kCreate, EISDIR},    {"to_new", kCreate, 0},
        {"abs", kLook, EXDEV},      {"dangling", kLook, EXDEV}, {"loop", kLook, ELOOP},
        {"to_new", kLook, ENOENT},  {"c1/outside", kLook, EXDEV},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Tree kernel_tree, walk_tree;
        Opened by_kernel = describe(open_beneath(kernel_tree.dir, c.path, c.flags, 0644));
        Opened by_walk = describe(walk_beneath(walk_tree.dir, c.path, c.flags, 0644));
        EXPECT_EQ(by_kernel.error, c.error) << strerror(by_kernel.error);
        EXPECT_EQ(by_walk.error, c.error) << strerror(by_walk.error);
        // Whatever one made, the other made too, and nothing came outside.
        EXPECT_EQ(names(kernel_tree.root.path()), names(walk_tree.root.path()));
        EXPECT_FALSE(fs::exists(kernel_tree.root / "made"));
    }
}

// The same file is reached, not just some file: both open d/x by every road.
TEST(OpenBeneath, EveryRoadInsideReachesTheSameFile) {
    Tree t;
    struct stat want;
    ASSERT_EQ(stat((t.work + "/d/x").c_str(), &want), 0);
    for (const char* path : {"d/x", "in/x", "i1/x", "d/self/x", "d/../d/x", "d/self/../d/x", "file_link"}) {
        SCOPED_TRACE(path);
        for (auto open_fn : {open_beneath, walk_beneath}) {
            for (int flags : {kRead, kLook}) {
                Opened o = describe(open_fn(t.dir, path, flags, 0));
                EXPECT_EQ(o.error, 0);
                EXPECT_EQ(o.ino, want.st_ino) << flags;
            }
        }
    }
}
