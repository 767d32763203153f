#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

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
    EXPECT_EQ(t.handle == kNoHandle, t.status != TargetStatus::opened);
    return t.handle;
}

std::string read_some(Handle h, uint32_t n) {
    std::string s(n, '\0');
    ReadResult got = read_bytes(h, s.data(), n);
    EXPECT_TRUE(got.ok);
    s.resize(got.count);
    return s;
}

TEST(CopySourceToTarget, MovesFromTheSourcePositionAndAdvancesItLikeReading) {
    ScratchDir dir;
    std::string data = binary_data(100000, 5);
    write_file(dir / "source", data);
    Handle source = open_for_reading((dir / "source").c_str());
    Handle target = target_in(dir, "target");
    ASSERT_NE(source, kNoHandle);
    ASSERT_NE(target, kNoHandle);

    EXPECT_EQ(read_some(source, 1000), data.substr(0, 1000));
    EXPECT_EQ(copy_source_to_target(source, target, 50000), 50000);
    EXPECT_EQ(read_some(source, 10), data.substr(51000, 10));
    EXPECT_EQ(write_bytes(target, "!", 1), 1u);  // the target's position moved on too
    // Short at the end of the source, then nothing.
    EXPECT_EQ(copy_source_to_target(source, target, 60000), 100000 - 51010);
    EXPECT_EQ(copy_source_to_target(source, target, 60000), 0);
    close_handle(source);
    close_handle(target);
    EXPECT_EQ(read_file(dir / "target"), data.substr(1000, 50000) + "!" + data.substr(51010));
}

TEST(CopySourceToTarget, DeclinesAPipeWithoutTakingFromIt) {
    ScratchDir dir;
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(write(ends[1], "pipe bytes", 10), 10);
    close(ends[1]);
    Handle target = target_in(dir, "target");
    ASSERT_NE(target, kNoHandle);

    EXPECT_EQ(copy_source_to_target(ends[0], target, 10), kCopyDeclined);
    EXPECT_EQ(read_some(ends[0], 10), "pipe bytes");
    close(ends[0]);
    close_handle(target);
    EXPECT_EQ(read_file(dir / "target"), "");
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
        EXPECT_EQ(read_file(dir / name), "xy") << name;
    }
    EXPECT_EQ(target_in(dir, "sub"), kNoHandle);
    EXPECT_EQ(target_in(dir, "missing/f"), kNoHandle);
    EXPECT_EQ(target_in(dir, "old/f"), kNoHandle);
}

}  // namespace
