#pragma once
#include <cstdint>

namespace pondrel {

struct EntryHeader;

// True when a name would leave the current directory through a ".." part,
// or when a part would not name a file of its own there (a device, a
// stream). Roots and drives are taken off first (strip_root).
bool is_unsafe_name(const char* name);
// Takes off the leading bytes that make the name start at a root or drive,
// so the entry is made under the current directory; true when any were.
bool strip_root(EntryHeader& header);

}  // namespace pondrel
