// Another process changes the tree while the tool works in it: a directory
// the run made is swapped for a symbolic link leading out. Whatever the run
// takes back or gives attributes later must stay beneath the start.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <thread>

#include "support/archive_builder.h"
#include "support/fed_tool.h"
#include "support/tool_runner.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

constexpr time_t kOldTime = 1000000000;
constexpr uid_t kOwner = 1234;

// Every name beneath `root` with its type, mode, owner, time and bytes, links
// not followed; the root itself as "." too.
std::map<std::string, std::string> described(const std::string& root) {
    std::map<std::string, std::string> seen;
    auto describe = [&seen](const std::string& rel, const std::string& path) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) return;
        std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + ":" +
                           std::to_string(st.st_gid) + " t" + std::to_string(st.st_mtime) + " n" +
                           std::to_string(st.st_nlink);
        if (S_ISREG(st.st_mode)) what += " " + read_file(path);
        if (S_ISLNK(st.st_mode)) what += " -> " + fs::read_symlink(path).string();
        seen[rel] = what;
    };
    describe(".", root);
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        describe(fs::relative(it->path(), root).string(), it->path().string());
    return seen;
}

// The changes between two descriptions, names before their directory's own
// entry ("." , the top itself), at most a few.
std::string changes(const std::map<std::string, std::string>& before, const std::map<std::string, std::string>& after) {
    std::string said;
    int count = 0;
    auto say = [&](const std::string& line) {
        if (++count <= 6) said += line + "\n";
    };
    for (const auto& [name, what] : before) {
        auto now = after.find(name);
        if (name == ".") continue;
        if (now == after.end()) say(name + " is gone (was " + what.substr(0, 40) + ")");
        else if (now->second != what) say(name + " was " + what.substr(0, 40) + ", is " + now->second.substr(0, 40));
    }
    for (const auto& [name, what] : after)
        if (!before.count(name)) say(name + " is new: " + what.substr(0, 40));
    if (before.at(".") != after.at(".")) say("the top itself was " + before.at(".") + ", is " + after.at("."));
    return said;
}

void set_old_time(const std::string& path) {
    timespec t[2] = {{kOldTime, 0}, {kOldTime, 0}};
    utimensat(AT_FDCWD, path.c_str(), t, AT_SYMLINK_NOFOLLOW);
}

// A tree the run must never touch: files f0.. with their own bytes, mode,
// time and, as root, owner.
void make_outside(const std::string& dir, int files) {
    fs::create_directory(dir);
    for (int i = 0; i < files; ++i) {
        std::string path = dir + "/f" + std::to_string(i);
        write_file(path, "outside f" + std::to_string(i) + "\n");
        chmod(path.c_str(), 0640);
        if (geteuid() == 0) {
            EXPECT_EQ(lchown(path.c_str(), kOwner, kOwner), 0);
        }
        set_old_time(path);
    }
    chmod(dir.c_str(), 0750);
    if (geteuid() == 0) {
        EXPECT_EQ(lchown(dir.c_str(), kOwner, kOwner), 0);
    }
    set_old_time(dir);
}

// In a thread of its own, over and over: `d` renamed away and a link to
// `target` put in its place, then the directory put back.
class Swapper {
public:
    Swapper(const std::string& dir, const std::string& target) : target_(target) {
        dir_ = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        thread_ = std::thread([this] { loop(); });
    }
    ~Swapper() { stop(); }
    // How many times the link stood in for the directory.
    long stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (dir_ >= 0) close(dir_);
        dir_ = -1;
        return swaps_;
    }

private:
    void loop() {
        std::minstd_rand rng(7);
        while (!stop_) {
            if (renameat(dir_, "d", dir_, "d.real") != 0) {
                std::this_thread::yield();
                continue;
            }
            if (symlinkat(target_.c_str(), dir_, "d") == 0) ++swaps_;
            spin(rng() % 400);
            struct stat st;
            if (fstatat(dir_, "d", &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) unlinkat(dir_, "d", 0);
            renameat(dir_, "d.real", dir_, "d");
            spin(rng() % 400);
        }
    }
    static void spin(unsigned rounds) {
        for (unsigned i = 0; i < rounds; ++i) asm volatile("" ::: "memory");
    }

    std::string target_;
    int dir_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    long swaps_ = 0;
};

// Files in `d` named as the outside ones, among busy directories, with names
// already there that workers decline, so later entries are taken back.
std::string busy_archive(int files_in_d) {
    ArchiveBuilder b;
    b.dir("a");
    for (int i = 0; i < 8; ++i) b.file("a/m" + std::to_string(i), std::string(40000, static_cast<char>('m' + i)));
    b.typed("a/blocker", 0100777, "blocked");
    b.typed("d", 040777);
    for (int i = 0; i < files_in_d; ++i) {
        b.typed("d/f" + std::to_string(i), 0100777, "archive f" + std::to_string(i) + "\n");
        if (i % 25 == 12) b.typed("e/blocker" + std::to_string(i), 0100777, "blocked");
        if (i % 10 == 5) b.file("e/g" + std::to_string(i), std::string(3000, 'g'));
    }
    for (int i = 0; i < files_in_d; i += 3) b.typed("d/f" + std::to_string(i), 0100777, "again\n");
    return b.trailer().bytes();
}

void prepare_target(const std::string& x, int files_in_d) {
    std::error_code ec;
    fs::remove_all(x, ec);
    fs::create_directories(x + "/a");
    fs::create_directories(x + "/e");
    write_file(x + "/a/blocker", "in the way");
    for (int i = 12; i < files_in_d; i += 25) write_file(x + "/e/blocker" + std::to_string(i), "in the way");
}

void swap_during_runs(const std::vector<std::string>& options) {
    constexpr int kFiles = 120;
    ScratchDir scratch;
    std::string outside = scratch / "outside";
    std::string x = scratch / "x";
    make_outside(outside, kFiles);
    write_file(scratch / "in.cpio", busy_archive(kFiles));
    const auto before = described(outside);
    std::vector<std::string> args{"--threads", "4"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(scratch / "in.cpio");
    long swaps = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    int runs = 0;
    for (; runs < 40 && std::chrono::steady_clock::now() < until; ++runs) {
        prepare_target(x, kFiles);
        Swapper swapper(x, "../outside");
        ToolResult r = run_tool(args, x, 30);
        swaps += swapper.stop();
        ASSERT_FALSE(r.timed_out) << "run " << runs;
        std::string change = changes(before, described(outside));
        ASSERT_EQ(change, "") << "run " << runs << " changed the tree outside the start directory\n" << r.out;
    }
    EXPECT_GT(swaps, 0) << "the link never stood in for d: nothing was tried";
    std::printf("[ %d runs, d swapped for a link %ld times ]\n", runs, swaps);
}

}  // namespace

// Take-back after a declined entry removes what workers made for later
// entries; with `d` a link to outside meanwhile, a removal by name would
// delete the outside files of the same names.
TEST(HostileRaces, TakeBackNeverRemovesOutsideFiles) {
    if (windows_mode()) GTEST_SKIP() << "the race is made with POSIX renames and links";
    swap_during_runs({});
}

TEST(HostileRaces, TakeBackNeverActsOutsideWithPreserve) {
    if (windows_mode()) GTEST_SKIP() << "the race is made with POSIX renames and links";
    if (geteuid() != 0) GTEST_SKIP() << "-p gives owners back only as root, and the outside tree's owner must differ";
    swap_during_runs({"-p"});
}

// A directory's mode and time are given at the end of a -p run; the name
// swapped for a link before then must be left alone and said so, whatever
// the link leads to.
TEST(HostileRaces, DeferredDirectoryAttributesAreNeverGivenThroughALink) {
    if (windows_mode()) GTEST_SKIP() << "the swap is made with POSIX renames and links";
    struct Case {
        const char* what;
        uint32_t dir_mode;
        bool victim_is_dir;
        int threads;
    };
    const Case cases[] = {
        {"mode 0777, link to a file, one thread", 040777, false, 1},
        {"mode 0777, link to a file, four threads", 040777, false, 4},
        {"mode 04755, link to a file, one thread", 044755, false, 1},
        {"mode 04755, link to a file, four threads", 044755, false, 4},
        {"mode 0777, link to a directory, four threads", 040777, true, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        std::string x = scratch / "x";
        std::string victim = scratch / "victim";
        fs::create_directory(x);
        if (c.victim_is_dir) {
            fs::create_directory(victim);
            write_file(victim + "/kept", "kept");
            chmod(victim.c_str(), 0700);
        } else {
            write_file(victim, "secret");
            chmod(victim.c_str(), 0600);
        }
        if (geteuid() == 0) {
            ASSERT_EQ(lchown(victim.c_str(), kOwner, kOwner), 0);
        }
        set_old_time(victim);
        const auto before = described(scratch / "victim");

        ArchiveBuilder first, rest;
        first.typed("d", c.dir_mode).typed("d/inner", 0100644, "inner").file("z", "zz");
        rest.file("after", "after").trailer();
        FedTool tool({"--threads", std::to_string(c.threads), "-p", "/dev/stdin"}, x);
        ASSERT_TRUE(tool.feed(first.bytes()));
        // d/inner made means d's entry is done and its attributes wait for the end.
        bool made = false;
        for (int i = 0; i < 2500 && !made; ++i) {
            made = read_file(x + "/d/inner") == "inner";
            if (!made) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_TRUE(made) << "d/inner never appeared\n" << tool.output();
        ASSERT_EQ(rename((x + "/d").c_str(), (x + "/d.moved").c_str()), 0);
        ASSERT_EQ(symlink("../victim", (x + "/d").c_str()), 0);
        ASSERT_TRUE(tool.feed(rest.bytes()));
        tool.end_input();
        ToolResult r = tool.finish(20);
        ASSERT_FALSE(r.timed_out);

        EXPECT_EQ(changes(before, described(scratch / "victim")), "") << r.out;
        struct stat st;
        ASSERT_EQ(lstat((x + "/d").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link put there is the other process's; the run leaves it";
        EXPECT_NE(r.out.find("Error: Unsafe name refused - d \n"), std::string::npos) << r.out;
        EXPECT_EQ(read_file(x + "/after"), "after") << r.out;
    }
}
