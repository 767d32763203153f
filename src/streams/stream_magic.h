#pragma once
// Knowing the start of a compressed stream, and of a newc archive, by its magic.
#include <cstdint>

#include "core/run_state.h"

namespace pondrel {

// The most bytes packing_at needs to tell a kind (a .lzma header).
inline constexpr uint32_t kLongestMagic = 13;

// True for the bytes a compressed stream's magic can start with: a quick
// first test before packing_at looks closer.
bool may_start_packing(unsigned char c);
// The kind of stream whose magic starts at `b`, of which `have` bytes are
// valid; none when too few are there to tell.
Packing packing_at(const unsigned char* b, uint32_t have);
// The name the lines give a kind by.
const char* packing_name(Packing p);
// "070701" or "070702" at `b` (6 bytes).
bool is_newc_signature(const unsigned char* b);

}  // namespace pondrel
