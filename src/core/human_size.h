#pragma once
// Sizes as a person reads them: bytes below 1 KiB, else one decimal in the
// largest binary unit that leaves at least 1 ("29.9 KiB", "1.0 MiB").
#include <cstdint>

namespace pondrel {

inline constexpr uint32_t kHumanSizeRoom = 32;

void human_size(uint64_t bytes, char (&out)[kHumanSizeRoom]);

}  // namespace pondrel
