// A disk that fills up, a file-size limit and a run into a tree made before:
// with workers making files, each run must print the same lines, end with
// the same status and leave the same tree as the run on one thread.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

#include "support/archive_builder.h"
#include "support/packed_streams.h"
#include "support/system_reason.h"
#include "support/tool_runner.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

struct Seen {
    std::string out;
    int status = -1;
    std::map<std::string, std::string> tree;
};

std::string first_difference(const std::map<std::string, std::string>& one,
                             const std::map<std::string, std::string>& four) {
    for (const auto& [path, bytes] : one) {
        auto other = four.find(path);
        if (other == four.end()) return path + " is missing on four threads";
        if (other->second != bytes)
            return path + " holds " + std::to_string(bytes.size()) + " bytes on one thread, " +
                   std::to_string(other->second.size()) + " on four, or other bytes";
    }
    for (const auto& [path, bytes] : four)
        if (!one.count(path)) return path + " is made only on four threads";
    return "none";
}

void expect_same(const Seen& one, const Seen& four, const std::string& what) {
    EXPECT_EQ(one.status, four.status) << what;
    EXPECT_EQ(one.out, four.out) << what;
    EXPECT_TRUE(one.tree == four.tree) << what << ": " << first_difference(one.tree, four.tree);
}

void empty_directory(const std::string& dir) {
    for (const auto& e : fs::directory_iterator(dir)) fs::remove_all(e.path());
}

std::string numbered(const char* prefix, int n) { return std::string(prefix).append(std::to_string(n)); }

// A tmpfs of a few mebibytes, unmounted at scope end.
class SmallDisk {
public:
    explicit SmallDisk(const std::string& dir) : dir_(dir) {
        fs::create_directory(dir);
        if (mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=5m") == 0) mounted_ = true;
        else error_ = errno;
    }
    ~SmallDisk() {
        if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }
    int error() const { return error_; }

private:
    std::string dir_;
    bool mounted_ = false;
    int error_ = 0;
};

// Files of a few hundred KiB to 1.5 MiB in three directories, about 12 MiB
// in all, each followed by a small one, so workers have later files under
// way when the disk is full.
std::string more_than_the_disk() {
    std::mt19937 rng(20240611);
    ArchiveBuilder b;
    const char* dirs[] = {"p", "q", "r"};
    for (const char* d : dirs) b.dir(d);
    for (int i = 0; i < 14; ++i) {
        std::string dir = dirs[i % 3];
        size_t size = 200000 + rng() % 1300000;
        b.file(dir + numbered("/big", i), noise(size, 100 + i));
        b.file(dir + numbered("/small", i), noise(1000 + rng() % 3000, 300 + i));
    }
    return b.trailer().bytes();
}

// Many small files in four directories and one past the limit among them.
std::string one_past_the_limit(long limit) {
    ArchiveBuilder b;
    for (int j = 0; j < 4; ++j) b.dir(numbered("s", j));
    for (int i = 0; i < 120; ++i) {
        b.file(numbered("s", i % 4) + numbered("/f", i), noise(500 + (i * 53) % 2500, 400 + i));
        if (i == 70) b.file("s1/over", noise(static_cast<size_t>(limit) + 50000, 77));
    }
    return b.trailer().bytes();
}

}  // namespace

// Every run, on one thread or four, stops at the same file with the same
// bytes in it: a worker's later file must not take the space first, and
// what workers made after it goes.
TEST(FaultParity, FullDiskLeavesTheOneThreadTree) {
    if (windows_mode()) GTEST_SKIP() << "a tmpfs is mounted for the full disk";
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    ScratchDir scratch;
    SmallDisk disk(scratch / "disk");
    if (!disk.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(disk.error());
    write_file(scratch / "in.cpio", more_than_the_disk());
    auto run = [&](int threads) {
        empty_directory(scratch / "disk");
        ToolResult r = run_tool({"--threads", std::to_string(threads), scratch / "in.cpio"}, scratch / "disk", 60);
        EXPECT_FALSE(r.timed_out);
        return Seen{r.out, r.status, read_tree(scratch / "disk")};
    };
    Seen one = run(1);
    ASSERT_EQ(one.status, 1) << "the disk never filled up\n" << one.out;
    ASSERT_NE(one.out.find("Error: Target - fail to write required data"), std::string::npos) << one.out;
    // The file the write failed on, the last one begun, and the disk's own reason.
    size_t begun = one.out.rfind("Extracting: ") + 12;
    std::string name = one.out.substr(begun, one.out.find(" - ", begun) - begun);
    EXPECT_NE(one.out.find("Error: Target - fail to write required data\n" + failed_call_note(name, ENOSPC, 0)),
              std::string::npos)
        << one.out;
    // One thread alone must be the same run after run, or nothing is compared.
    expect_same(one, run(1), "one thread, once more");
    for (int i = 0; i < 10 && !HasFailure(); ++i) expect_same(one, run(4), numbered("four threads, run ", i));
}

// A file-size limit (the write past it comes up short) on one file among
// many small ones, from a file and through a pipe.
TEST(FaultParity, FileSizeLimitLeavesTheOneThreadTree) {
    if (windows_mode()) GTEST_SKIP() << "the limit is a POSIX resource limit";
    constexpr long kLimit = 100000;
    ScratchDir in;
    const std::string archive = one_past_the_limit(kLimit);
    write_file(in / "in.cpio", archive);
    for (bool piped : {false, true}) {
        auto run = [&](int threads) {
            ScratchDir out;
            std::vector<std::string> args{"--threads", std::to_string(threads), piped ? "/dev/stdin" : in / "in.cpio"};
            ToolResult r = piped ? run_fed_with(args, out.path(), archive, kLimit, nullptr)
                                 : run_with_file_size_limit(kLimit, args, out.path());
            EXPECT_FALSE(r.timed_out);
            return Seen{r.out, r.status, read_tree(out.path())};
        };
        const std::string how = piped ? "through a pipe" : "from a file";
        Seen one = run(1);
        ASSERT_EQ(one.status, 1) << how << "\n" << one.out;
        ASSERT_NE(one.out.find("Extracting: s1/over "), std::string::npos) << how << "\n" << one.out;
        ASSERT_NE(one.out.find("Error: Target - fail to write required data\n" +
                               failed_call_note("s1/over", EFBIG, 0)),
                  std::string::npos)
            << one.out;
        EXPECT_EQ(one.tree["s1/over"].size(), static_cast<size_t>(kLimit)) << how;
        for (int i = 0; i < 5 && !HasFailure(); ++i) expect_same(one, run(4), how + numbered(", four threads, run ", i));
    }
}

// A second run into the tree a first one made: workers find every name
// taken, so nearly every entry is declined and made again, after what later
// entries made was taken back. Also with names changed in between: a file
// where a directory goes, a directory where a file goes, a file with a
// second name, bytes changed.
TEST(FaultParity, RunIntoAnExistingTreeIsTheOneThreadRun) {
    if (windows_mode()) GTEST_SKIP() << "workers make no files on Windows";
    ArchiveBuilder b;
    for (int j = 0; j < 4; ++j) b.dir(numbered("t", j));
    for (int i = 0; i < 100; ++i) {
        b.file(numbered("t", i % 4) + numbered("/f", i), noise(100 + (i * 97) % 3000, 500 + i));
        if (i == 30) b.linked("t1/l1", 5, 3);
        if (i == 40) b.linked("t2/l2", 5, 3);
        if (i == 50) b.linked("t3/l3", 5, 3, "linked");
        if (i == 60) b.file("t0/big", noise(300000, 9));
        if (i == 70) b.dir("t2/sub");
        if (i == 71) b.file("t2/sub/in", "in sub");
    }
    ScratchDir in;
    write_file(in / "in.cpio", b.trailer().bytes());
    struct Case {
        const char* what;
        void (*change)(const std::string& out);
    };
    const Case cases[] = {
        {"unchanged", [](const std::string&) {}},
        {"names changed",
         [](const std::string& out) {
             fs::remove(out + "/t1/f9");
             fs::create_directory(out + "/t1/f9");             // a directory where a file goes
             fs::remove_all(out + "/t2/sub");
             write_file(out + "/t2/sub", "a file in the way");  // where a directory goes
             fs::create_hard_link(out + "/t3/f11", out + "/t3/f11.second");
             write_file(out + "/t0/f20", "other bytes");
             fs::remove(out + "/t0/f40");
         }},
    };
    for (const Case& c : cases) {
        auto run = [&](int threads) {
            ScratchDir out;
            ToolResult first = run_tool({"--threads", "1", in / "in.cpio"}, out.path());
            EXPECT_EQ(first.status, 0) << first.out;
            c.change(out.path());
            ToolResult r = run_tool({"--threads", std::to_string(threads), "--no-wait", in / "in.cpio"}, out.path());
            EXPECT_FALSE(r.timed_out);
            return Seen{r.out, r.status, read_tree(out.path())};
        };
        Seen one = run(1);
        EXPECT_EQ(one.tree["t3/l3"], "linked") << c.what;
        EXPECT_EQ(one.tree["t0/big"], noise(300000, 9)) << c.what;
        for (int i = 0; i < 5 && !HasFailure(); ++i) expect_same(one, run(4), c.what + numbered(", four threads, run ", i));
    }
}
