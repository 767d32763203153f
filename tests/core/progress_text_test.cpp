// The text of the progress line: what was read (of the size, where known),
// the entries so far and the rate over the whole run, short enough for an
// 80-column terminal whatever the numbers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/progress.h"

namespace {

struct TextCase {
    uint64_t read;
    int64_t size;
    uint64_t entries;
    uint64_t elapsed_ms;
    const char* shown;
};

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kWidest = 1023 * kMiB + 900 * 1024;  // 1023.9 MiB

TEST(ProgressText, ShowsReadSizeEntriesAndRate) {
    const TextCase cases[] = {
        {10 * kMiB, 40 * kMiB, 1523, 2000, "  10.0 MiB of 40.0 MiB, 1523 entries, 5.0 MiB/s"},
        {512, -1, 0, 1000, "  512 B read, 0 entries, 512 B/s"},
        {3 * 1024, -1, 7, 1500, "  3.0 KiB read, 7 entries, 2.0 KiB/s"},
        {0, 0, 0, 1000, "  0 B of 0 B, 0 entries, 0 B/s"},
        {100, 200, 1, 0, "  100 B of 200 B, 1 entries, 0 B/s"},
        // The rate saturates rather than wrapping.
        {UINT64_MAX, INT64_MAX, 3, 1, "  16.0 EiB of 8.0 EiB, 3 entries, 16.0 EiB/s"},
        {kWidest, int64_t(kWidest), UINT64_MAX, 1000,
         "  1023.9 MiB of 1023.9 MiB, 18446744073709551615 entries, 1023.9 MiB/s"},
    };
    for (const TextCase& c : cases) {
        char out[pondrel::kProgressRoom];
        pondrel::progress_text(c.read, c.size, c.entries, c.elapsed_ms, out);
        EXPECT_EQ(std::string(out), c.shown) << c.read << " " << c.size;
        EXPECT_LT(std::string(out).size(), 80u) << out;
    }
}

}  // namespace
