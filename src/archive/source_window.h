#pragma once
// The one buffer the source is read through, front to back, never sought.
#include <cstdint>

#include "platform/platform.h"

namespace pondrel {

struct Run;

inline constexpr uint32_t kWindowSize = 30000;

struct SourceWindow {
    // Page-aligned so the kernel can copy in and out of it at full speed.
    alignas(4096) unsigned char bytes[kWindowSize];
    uint32_t valid = 0;  // bytes at the front that hold source data
    uint32_t pos = 0;    // next byte to examine or consume; may pass `valid`
    // Where `pos` stands in the archive. 64 bits so offsets past 4 GiB print
    // right; data alignment only looks at it mod 4.
    uint64_t offset = 0;

    bool full() const { return valid == kWindowSize; }
    uint32_t left() const { return pos < valid ? valid - pos : 0; }
};

enum class Step { go_on, end };

// Each reads the next stretch of the source; a read failure makes a fatal stop.
Step fill(Run& run);     // first read: the window starts at archive offset 0
Step refill(Run& run);   // replaces the whole window with the next bytes
Step compact(Run& run);  // keeps the unconsumed tail and tops the window up
// A refill whose first `consumed` bytes were already used elsewhere (moved by
// the kernel): reads only the rest and leaves `pos` just after them.
Step refill_consumed(Run& run, uint32_t consumed);

}  // namespace pondrel
