#pragma once
// Where lz4 decodes again after damage: in the legacy frame the next block
// whose size word and sequences hold, in the standard frame the next block of
// a frame whose blocks are independent, or the next frame.
#include <cstdint>

#include "streams/search_budget.h"

namespace pondrel {

inline constexpr uint32_t kLegacyBlock = 8u << 20;
inline constexpr uint32_t kLegacyMagic = 0x184c2102;
inline constexpr uint32_t kNoPoint = UINT32_MAX;

// The largest compressed size a legacy block may have.
uint32_t legacy_size_limit();

// Whether a legacy block that unpacks to 8 MiB, or to less when the stream
// plainly ends after it, starts at b[at]. `ended`: the source ends after b[n - 1].
bool legacy_block_at(const unsigned char* b, uint32_t n, uint32_t at, bool ended, SearchBudget& budget);
// The first offset from `from` where such a block starts; kNoPoint when none
// does.
uint32_t find_legacy_block(const unsigned char* b, uint32_t n, uint32_t from, bool ended, SearchBudget& budget);

}  // namespace pondrel
