// The sizes --examine's table shows: bytes below 1 KiB, else one decimal in
// the largest binary unit, halves rounded up, 1024.0 of a unit as 1.0 of the
// next.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/human_size.h"

namespace {

struct SizeCase {
    uint64_t bytes;
    const char* shown;
};

TEST(HumanSize, RoundsToATenthOfTheLargestUnit) {
    const SizeCase cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KiB"},
        {1075, "1.0 KiB"},                         // 1.0498: down
        {1076, "1.1 KiB"},                         // 1.0508: up
        {1536, "1.5 KiB"},
        {1024 * 1024 - 52, "1023.9 KiB"},          // 1023.949...
        {1024 * 1024 - 51, "1.0 MiB"},             // 1023.950...: 1024.0 KiB
        {1024 * 1024, "1.0 MiB"},
        {1310720, "1.3 MiB"},                      // 1.25 exactly: up
        {uint64_t(5) << 30, "5.0 GiB"},
        {(uint64_t(1) << 40) + (uint64_t(1) << 39), "1.5 TiB"},
        {uint64_t(1) << 50, "1.0 PiB"},
        {UINT64_MAX, "16.0 EiB"},
    };
    for (const SizeCase& c : cases) {
        char out[pondrel::kHumanSizeRoom];
        pondrel::human_size(c.bytes, out);
        EXPECT_EQ(std::string(out), c.shown) << c.bytes;
    }
}

}  // namespace
