/*
 * Holds a single directory path, the last one remembered, and answers for it and its parents by
 * comparing prefixes.
 */
#include "extract/made_dirs.h"

#include <cstring>

#include "platform/platform.h"

namespace pondrel {

bool already_made(const MadeDirs& made, const char* name, uint32_t length) {
    if (length == 0 || length > made.length) return false;
    if (std::memcmp(made.path, name, length) != 0) return false;
    // With "a/bc" remembered, "a" passes because a separator follows it, while "a/b" fails because
    // "c" does.
    return length == made.length || platform::is_separator(made.path[length]);
}

void remember_made(MadeDirs& made, const char* name, uint32_t length) {
    if (length >= sizeof made.path) return;  // cannot happen with names we keep
    std::memcpy(made.path, name, length);
    made.path[length] = '\0';
    made.length = length;
}

}  // namespace pondrel
