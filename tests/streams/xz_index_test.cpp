// An xz stream's index read from the file: what a scan that found no footer
// remembers lets later scans with the same flags pass the bytes it read, and
// never hides the footer of a stream whose flags or start differ.
#include <gtest/gtest.h>
#include <lzma.h>

#include <string>

#include "platform/platform.h"
#include "streams/packers.h"
#include "streams/xz_index.h"
#include "support/packed_streams.h"
#include "support/tool_runner.h"

using namespace pondrel;
using namespace testing_support;

namespace {

constexpr unsigned char kNoCheck[2] = {0x00, 0x00};

struct IndexFile {
    ScratchDir dir;
    std::string junk = noise(300000, 7);
    std::string stream = xz_blocks(sample(200000, 8), 50000);
    platform::Handle h = platform::kNoHandle;
    IndexFile() {
        write_file(dir / "s", junk + stream);
        h = platform::open_for_reading((dir / "s").c_str());
    }
    ~IndexFile() { platform::close_handle(h); }
    uint64_t stream_at() const { return junk.size(); }
    const unsigned char* flags() const { return reinterpret_cast<const unsigned char*>(stream.data()) + 6; }
};

TEST(XzFileIndex, ScanToTheEndIsRememberedForItsFlagsAlone) {
    IndexFile f;
    ASSERT_NE(f.h, platform::kNoHandle);
    ASSERT_NE(f.flags()[1], kNoCheck[1]);
    StreamRecord::FooterScan none;
    XzFileIndex x;
    // A false stream with flags no footer has: nothing to the file's end.
    EXPECT_FALSE(find_xz_file_index(f.h, 0, 100, kNoCheck, 1u << 30, x, none));
    EXPECT_TRUE(none.to_end);
    EXPECT_TRUE(none.no_tail_footer);
    EXPECT_FALSE(find_xz_file_index(f.h, 40, 200, kNoCheck, 1u << 30, x, none));
    // The real stream's flags: its footer ends the file.
    XzFileIndex real;
    ASSERT_TRUE(find_xz_file_index(f.h, f.stream_at(), f.stream_at() + 100, f.flags(), 1u << 30, real, none));
    EXPECT_EQ(real.end, f.junk.size() + f.stream.size());
}

TEST(XzFileIndex, FooterOfAnotherStartIsNotForgotten) {
    IndexFile f;
    ASSERT_NE(f.h, platform::kNoHandle);
    StreamRecord::FooterScan none;
    // A false stream with the real one's flags, before it: the footer at the
    // file's end lists blocks that do not reach back to it.
    XzFileIndex x;
    EXPECT_FALSE(find_xz_file_index(f.h, 1000, 2000, f.flags(), 1u << 30, x, none));
    EXPECT_FALSE(none.no_tail_footer);
    XzFileIndex real;
    ASSERT_TRUE(find_xz_file_index(f.h, f.stream_at(), f.stream_at() + 100, f.flags(), 1u << 30, real, none));
    EXPECT_EQ(real.stream_at, f.stream_at());
    EXPECT_EQ(real.end, f.junk.size() + f.stream.size());
}

}  // namespace
