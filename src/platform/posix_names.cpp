// How POSIX reads a name: only "/" separates, and "\" is an ordinary byte.
#include "platform/platform.h"

namespace pondrel::platform {

bool is_separator(char c) { return c == '/'; }

// A leading "/" is left to directory making, which cannot make "".
bool is_rooted(const char*) { return false; }

// Every byte but "/" and NUL is a file name byte.
bool is_unholdable_part(const char*, size_t) { return false; }

}  // namespace pondrel::platform
