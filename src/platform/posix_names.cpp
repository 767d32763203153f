// How POSIX reads a name: only "/" separates, and "\" is an ordinary byte.
#include "platform/platform.h"

namespace pondrel::platform {

bool is_separator(char c) { return c == '/'; }

uint32_t root_length(const char* name) {
    uint32_t n = 0;
    while (name[n] == '/') ++n;
    return n;
}

// Every byte but "/" and NUL is a file name byte, and case tells names apart.
bool is_unholdable_part(const char*, size_t) { return false; }
uint32_t mend_unholdable(char*) { return 0; }
bool spelled_otherwise(const char*, char*) { return false; }

}  // namespace pondrel::platform
