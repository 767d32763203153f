#pragma once

namespace pondrel {

// True when a name would leave the current directory: through a ".." part,
// or by starting at a root or drive where the platform has them; or when a
// part would not name a file of its own there (a device, a stream). A leading
// "/" on POSIX is left to directory making, which cannot make "".
bool is_unsafe_name(const char* name);

}  // namespace pondrel
