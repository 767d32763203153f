#pragma once
// The tool's lines on standard output.
#include <cstring>

#include "platform/platform.h"

namespace pondrel {

inline void say(const char* text) { platform::print(text, std::strlen(text)); }
// printf-style for %s, %d, %ld, %lu, %lx, %llu and %llx, with no limit on the
// length of a line. Control bytes in a %s argument (a name or path from the
// archive or the command line) print as \ooo, so no name can move the cursor,
// retitle the terminal or fake a line of ours; a backslash prints as \\.
void say_format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace pondrel
