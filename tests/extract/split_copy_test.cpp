// A file's data past the window copied by several threads at once must leave
// the target, the window, the archive offset and what is still owed exactly
// as the one-thread copy does: whole, cut off by the source, or stopped by a
// target that takes no more.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>

#include <string>

#include "archive/source_window.h"
#include "core/run_state.h"
#include "extract/data_copy.h"
#include "support/expected_archive.h"
#include "support/tool_runner.h"

using namespace testing_support;

namespace {

// Static: the run record is too big for the stack.
pondrel::Run g_run;

struct After {
    std::string target;
    std::string window;  // the valid bytes from `pos` on
    uint32_t pos, valid;
    uint64_t offset;
    uint32_t owed;
    bool went_on;

    bool operator==(const After&) const = default;
};

// The source is the data followed by `follows`, read the way the extraction
// loop reads it: a full window whose bytes all belong to the data were
// written, and `pos` at its end.
After copy_once(const std::string& source_bytes, uint32_t filesize, uint64_t split_above, uint64_t file_cap = 0) {
    ScratchDir dir;
    write_file(dir / "source", source_bytes);
    pondrel::Run& run = g_run;
    run.~Run();
    new (&run) pondrel::Run();
    run.split_above = split_above;
    std::snprintf(run.header.name, sizeof run.header.name, "big.bin");
    run.source = pondrel::platform::open_for_reading((dir / "source").c_str());
    pondrel::platform::Handle target = open((dir / "target").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_NE(run.source, pondrel::platform::kNoHandle);
    EXPECT_NE(target, pondrel::platform::kNoHandle);
    EXPECT_EQ(pondrel::fill(run), pondrel::Step::go_on);
    EXPECT_EQ(pondrel::platform::write_bytes(target, run.window.bytes, pondrel::kWindowSize), pondrel::kWindowSize);
    run.window.pos = run.window.offset = pondrel::kWindowSize;

    rlimit before{};
    getrlimit(RLIMIT_FSIZE, &before);
    if (file_cap > 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit cap{file_cap, before.rlim_max};
        setrlimit(RLIMIT_FSIZE, &cap);
    }
    uint32_t owed = filesize - pondrel::kWindowSize;
    bool went_on = pondrel::copy_past_window(run, target, owed) == pondrel::Step::go_on;
    setrlimit(RLIMIT_FSIZE, &before);

    const pondrel::SourceWindow& w = run.window;
    After a{"", std::string(reinterpret_cast<const char*>(w.bytes) + w.pos, w.left()), w.pos, w.valid,
            w.offset, owed, went_on};
    pondrel::platform::close_handle(target);
    pondrel::platform::close_handle(run.source);
    for (auto& pipe : run.pipes) pondrel::platform::close_pipe(pipe);
    a.target = read_file(dir / "target");
    return a;
}

struct SplitCase {
    const char* what;
    uint32_t filesize;
    uint32_t present;   // bytes of the data the source holds
    uint64_t file_cap;  // 0: the target takes everything
};

class SplitCopy : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitCopy, LeavesWhatTheOneThreadCopyLeaves) {
    const SplitCase c = GetParam();
    std::string data = binary_data(c.filesize, 21);
    std::string source = data.substr(0, c.present);
    if (c.present == c.filesize) source += "after the data: the next header" + std::string(40000, 'z');

    After one = copy_once(source, c.filesize, pondrel::kNeverSplit, c.file_cap);
    After split = copy_once(source, c.filesize, 1 << 20, c.file_cap);
    EXPECT_EQ(split, one);
    EXPECT_TRUE(split.went_on);

    uint32_t past = c.filesize - pondrel::kWindowSize;
    uint32_t whole = (past - 1) / pondrel::kWindowSize * pondrel::kWindowSize;
    uint64_t kept = std::min<uint64_t>({c.present, c.file_cap ? c.file_cap : c.present,
                                        pondrel::kWindowSize + whole});
    EXPECT_EQ(split.target, data.substr(0, kept));
    EXPECT_EQ(split.offset, kept);
    EXPECT_EQ(split.owed, c.filesize - kept);
    EXPECT_EQ(split.pos, kept % pondrel::kWindowSize);
    if (c.present == c.filesize && c.file_cap == 0) {
        // The last window holds the rest of the data and what follows it.
        EXPECT_EQ(split.window.substr(0, split.owed), data.substr(kept));
        if (split.owed < pondrel::kWindowSize) {
            EXPECT_EQ(split.window.substr(split.owed, 14), "after the data");
        }
    } else if (c.present < c.filesize) {
        // The source ended: the window holds what was left and no more, so
        // the copy goes on to the P1 stop.
        EXPECT_EQ(split.window, data.substr(kept, c.present - kept));
        EXPECT_LT(split.valid, pondrel::kWindowSize);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitCopy,
    ::testing::Values(SplitCase{"whole", 20000000 + 17, 20000000 + 17, 0},
                      SplitCase{"whole_on_window_ends", 30000 * 700, 30000 * 700, 0},
                      SplitCase{"cut_in_first_range", 20000017, 3000001, 0},
                      SplitCase{"cut_in_last_range", 20000017, 19000003, 0},
                      SplitCase{"cut_on_window_end", 20000017, 30000 * 400, 0},
                      SplitCase{"target_full_in_second_range", 20000017, 20000017, 7777777},
                      SplitCase{"target_full_on_range_edge", 20000017, 20000017, 10002432}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
