#pragma once
// Source bytes at any window index, past the window's end too, for the
// recovery rules. Past the window only a regular file is read, at an offset,
// so neither the window nor the read position moves.
#include <cstdint>

#include "core/run_state.h"

namespace pondrel {

// How far past an entry's data start the rules may look.
inline constexpr uint64_t kLookAheadReach = 64ull << 20;
// The most one peek returns in one piece.
inline constexpr uint32_t kPeekMost = kLookAheadSize / 2;

struct Peek {
    const unsigned char* bytes;
    uint32_t count;    // as many as asked, or fewer where the view stops
    bool source_ends;  // fewer because the source ends there, not because unseen
};

// Lets the peeks that follow see up to kLookAheadReach past `data_start`.
void begin_look_ahead(Run& run, uint64_t data_start);
// Up to `n` (at most kPeekMost) bytes from window index `at`, in one piece.
Peek peek(Run& run, uint64_t at, uint32_t n);

}  // namespace pondrel
