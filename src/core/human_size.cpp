#include "core/human_size.h"

#include <cstdio>

namespace pondrel {

namespace {

// Tenths of `unit` in `bytes`, halves rounded up, without overflow at 16 EiB.
uint64_t tenths_of(uint64_t bytes, uint64_t unit) {
    return bytes / unit * 10 + (bytes % unit * 10 + unit / 2) / unit;
}

}  // namespace

void human_size(uint64_t bytes, char (&out)[kHumanSizeRoom]) {
    static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    if (bytes < 1024) {
        std::snprintf(out, sizeof out, "%llu B", static_cast<unsigned long long>(bytes));
        return;
    }
    int at = 0;
    while (at < 5 && bytes >> (10 * (at + 2)) > 0) ++at;
    uint64_t tenths = tenths_of(bytes, uint64_t(1) << (10 * (at + 1)));
    // 1023.95 KiB and up rounds to 1024.0: that is 1.0 MiB.
    if (tenths >= 10240 && at < 5) tenths = tenths_of(bytes, uint64_t(1) << (10 * (++at + 1)));
    std::snprintf(out, sizeof out, "%llu.%llu %s", static_cast<unsigned long long>(tenths / 10),
                  static_cast<unsigned long long>(tenths % 10), kUnits[at]);
}

}  // namespace pondrel
