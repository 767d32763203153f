#pragma once
#include <cstdint>

namespace pondrel {

struct EntryHeader;

// True when a name would leave the current directory through a ".." part,
// or when a part would not name a file of its own there (a device, a
// stream). Roots and drives are taken off first (strip_root).
bool is_unsafe_name(const char* name);
// Where the system cannot hold some bytes of a name, makes them `_` and
// says so; a name with a device part is left to be refused.
void mend_unholdable_name(EntryHeader& header);
// Says when the entry just made landed on a name already there under
// another spelling: on a file system that does not tell case apart.
void note_same_file(const EntryHeader& header);
// Takes off the leading bytes that make the name start at a root or drive,
// so the entry is made under the current directory; true when any were.
bool strip_root(EntryHeader& header);

}  // namespace pondrel
