// The header checks the scan makes on the window's bytes alone refuse only
// what a trial of the same bytes refuses, and settle most magics in junk, so
// those cost no trial.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/run_state.h"
#include "platform/platform.h"
#include "streams/outer_source.h"
#include "streams/stream_magic.h"
#include "streams/trial_checks.h"
#include "support/packed_streams.h"
#include "support/tool_runner.h"

using namespace pondrel;
using namespace testing_support;

namespace {

struct MagicCase {
    const char* label;
    std::string magic;
};

void PrintTo(const MagicCase& c, std::ostream* os) { *os << c.label; }

class WindowChecks : public ::testing::TestWithParam<MagicCase> {};

// Each magic before random bytes, some of them runs of 0 and 0xff bytes as
// junk of magics holds; the source goes on with more such bytes, which only
// the trial can read.
TEST_P(WindowChecks, RefuseOnlyWhatATrialRefuses) {
    const MagicCase& c = GetParam();
    ScratchDir dir;
    write_file(dir / "s", noise(1 << 16, 5));
    pondrel::Run run;
    run.source = platform::open_for_reading((dir / "s").c_str());
    ASSERT_NE(run.source, platform::kNoHandle);
    std::mt19937 rng(7);
    size_t settled = 0, tried = 0;
    for (int i = 0; i < 4000; ++i) {
        std::string bytes = c.magic;
        while (bytes.size() < 40 + rng() % 200) {
            unsigned pick = rng() % 4;
            bytes += pick == 0 ? '\0' : pick == 1 ? '\xff' : static_cast<char>(rng());
        }
        auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
        auto have = static_cast<uint32_t>(bytes.size());
        Packing k = packing_at(b, have);
        if (k == Packing::none) continue;
        for (bool at_boundary : {false, true}) {
            run.stream.at_boundary = at_boundary;
            run.stream.taken = 0;
            begin_trial(run, b, have);
            bool trial = may_hold_archive(run, k);
            rewind_trial(run);
            bool window = window_may_hold(b, have, k, true, at_boundary);
            EXPECT_TRUE(window || !trial) << c.label << " case " << i;
            settled += !window;
            ++tried;
        }
    }
    platform::close_handle(run.source);
    ASSERT_GT(tried, 1000u);
    EXPECT_GT(settled, tried / 8) << c.label;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, WindowChecks,
    ::testing::Values(MagicCase{"Gzip", std::string("\x1f\x8b\x08\x00", 4)},
                      MagicCase{"Zstd", std::string("\x28\xb5\x2f\xfd", 4)},
                      MagicCase{"Xz", std::string("\xfd" "7zXZ\x00", 6)},
                      MagicCase{"Lzma", std::string("\x5d\x00\x00\x00\x04", 5) + std::string(8, '\xff')},
                      MagicCase{"Lz4Legacy", std::string("\x02\x21\x4c\x18", 4)},
                      MagicCase{"Lz4", std::string("\x04\x22\x4d\x18", 4)},
                      MagicCase{"Lzop", std::string("\x89LZO\x00\r\n\x1a\n", 9)},
                      MagicCase{"Bzip2", "BZh91AY&SY"}),
    [](const ::testing::TestParamInfo<MagicCase>& info) { return info.param.label; });

// A bzip2 magic proves a stream: where no search of its kind looked over it,
// the window never settles it, whatever its header.
TEST(WindowChecks, Bzip2MagicNotSearchedIsAlwaysTried) {
    std::string bytes = "BZh91AY&SY" + std::string(200, '\xff');
    auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    auto have = static_cast<uint32_t>(bytes.size());
    EXPECT_FALSE(window_may_hold(b, have, Packing::bzip2, true, false));
    EXPECT_TRUE(window_may_hold(b, have, Packing::bzip2, false, false));
}

}  // namespace
