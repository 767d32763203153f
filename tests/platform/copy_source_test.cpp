/*
 * Checks the calls that move archive bytes into targets and the threads that help with it, on real
 * files and pipes in scratch directories. The copy tests open their target through a held
 * directory handle, copy by explicit offsets, close the handles and then compare the whole target
 * with a string built alongside. The thread tests hand over jobs that sleep before recording their
 * run, so a wait that returned early would be seen.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <string>

#include "platform/platform.h"
#include "support/expected_archive.h"
#include "support/tool_runner.h"

using namespace pondrel::platform;
using namespace testing_support;

namespace {

// Opens `name` as a target beneath `dir`, as a run beginning there would.
Handle target_in(const ScratchDir& dir, const char* name) {
    Handle start = open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(start, 0);
    TargetResult t = open_target(start, name);
    close(start);
    // A handle comes back exactly when the status is opened, so callers here can test the handle
    // alone.
    EXPECT_EQ(t.handle == kNoHandle, t.status != TargetStatus::opened);
    return t.handle;
}

// Shortens the string to the count actually read, so a short read shows up as a mismatch rather
// than as trailing zeros.
std::string read_some(Handle h, uint32_t n) {
    std::string s(n, '\0');
    ReadResult got = read_bytes(h, s.data(), n);
    EXPECT_TRUE(got.ok);
    s.resize(got.count);
    return s;
}

// Misaligned offsets go by splice, page-aligned ones by copy_file_range; a
// source shorter than asked for ends the copy with what was there.
TEST(CopyRange, MovesFromExplicitOffsetsAndLeavesBothPositionsAlone) {
    ScratchDir dir;
    std::string data = binary_data(3 * 1024 * 1024 + 77, 5);
    write_file(dir / "source", data);
    Handle source = open_for_reading((dir / "source").c_str());
    Handle target = target_in(dir, "target");
    ASSERT_NE(source, kNoHandle);
    ASSERT_NE(target, kNoHandle);
    KernelPipe pipe;
    struct Case {
        // The data is 3145805 bytes long, so the last case asks for 200000 from 3000000 but can
        // get only 145805. The second case ends at 1503232 + 40960 = 1544192, where the third
        // begins.
        uint64_t from, to, n;
        uint64_t moved;
        CopyEnd end;
    } cases[] = {
        {1001, 3, 1500000, 1500000, CopyEnd::done},        // splice, several pipefuls
        {8192, 1503232, 40960, 40960, CopyEnd::done},      // both page-aligned
        {3000000, 1544192, 200000, data.size() - 3000000, CopyEnd::source_ended},
    };
    std::string want(3, '\0');
    for (const Case& c : cases) {
        CopyResult r = copy_range(pipe, source, c.from, target, c.to, c.n);
        EXPECT_EQ(r.moved, c.moved) << c.from;
        EXPECT_EQ(r.end, c.end) << c.from;
        // Fills the gap between copies with zeros, as a file hole reads: the first copy ends at
        // 1500003 and the next starts at 1503232. Cases must stay in ascending target order, or
        // this would cut off expected bytes.
        want.resize(c.to, '\0');
        want += data.substr(c.from, c.moved);
    }
    EXPECT_EQ(file_position(source), 0);
    EXPECT_EQ(file_position(target), 0);
    // Starting exactly at the end is a normal end of source; the final comparison shows that
    // offset 0 of the target was not touched.
    EXPECT_EQ(copy_range(pipe, source, data.size(), target, 0, 10).end, CopyEnd::source_ended);
    close_pipe(pipe);
    close_handle(source);
    close_handle(target);
    EXPECT_EQ(read_file(dir / "target"), want);
}

TEST(CopyRange, DeclinesAPipeWithoutTakingFromIt) {
    ScratchDir dir;
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(write(ends[1], "pipe bytes", 10), 10);
    // With no writer left, reading a drained pipe reports its end instead of blocking the test.
    close(ends[1]);
    Handle target = target_in(dir, "target");
    ASSERT_NE(target, kNoHandle);

    EXPECT_EQ(file_position(ends[0]), kNoPosition);
    KernelPipe through;
    CopyResult r = copy_range(through, ends[0], 0, target, 0, 10);
    EXPECT_EQ(r.end, CopyEnd::declined);
    EXPECT_EQ(r.moved, 0u);
    EXPECT_EQ(read_some(ends[0], 10), "pipe bytes");
    close(ends[0]);
    close_pipe(through);
    close_handle(target);
    EXPECT_EQ(read_file(dir / "target"), "");
}

TEST(RunTogether, RunsEveryJobOnceAndReturnsWhenAllAreDone) {
    std::atomic<int> runs[kMaxCopyThreads] = {};
    void* args[kMaxCopyThreads];
    for (uint32_t i = 0; i < kMaxCopyThreads; ++i) args[i] = &runs[i];
    run_together([](void* a) {
        usleep(20000);
        ++*static_cast<std::atomic<int>*>(a);
    }, args, kMaxCopyThreads);
    for (auto& r : runs) EXPECT_EQ(r.load(), 1);
    EXPECT_GE(copy_threads(), 1u);
    EXPECT_LE(copy_threads(), kMaxCopyThreads);
}

// The same thread serves job after job; each wait returns only once its job is done.
TEST(StartBeside, RunsEachJobOffTheCallersThreadAndWaitWaitsForIt) {
    struct Job {
        std::atomic<int> runs{0};
        // Not atomic, so it is read only after wait_beside has returned.
        std::thread::id on;
    } jobs[3];
    for (Job& j : jobs) {
        start_beside([](void* a) {
            usleep(20000);
            auto* job = static_cast<Job*>(a);
            job->on = std::this_thread::get_id();
            ++job->runs;
        }, &j);
        wait_beside();
        EXPECT_EQ(j.runs.load(), 1);
        EXPECT_NE(j.on, std::this_thread::get_id());
    }
    EXPECT_EQ(jobs[0].on, jobs[2].on);
}

TEST(OpenTarget, CutsAnExistingFileCreatesANewOneAndFailsLikeTheTwoOpens) {
    ScratchDir dir;
    write_file(dir / "old", "previous content");
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0777), 0);
    for (const char* name : {"old", "new"}) {
        Handle h = target_in(dir, name);
        ASSERT_NE(h, kNoHandle) << name;
        EXPECT_EQ(write_bytes(h, "xy", 2), 2u);
        close_handle(h);
        // Without the cut, the old file would read "xyevious content".
        EXPECT_EQ(read_file(dir / name), "xy") << name;
    }
    // In turn: a directory as the target, a parent that does not exist, and a regular file used as
    // a parent.
    EXPECT_EQ(target_in(dir, "sub"), kNoHandle);
    EXPECT_EQ(target_in(dir, "missing/f"), kNoHandle);
    EXPECT_EQ(target_in(dir, "old/f"), kNoHandle);
}

}  // namespace
