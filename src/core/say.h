#pragma once
// The tool's lines on standard output.
#include <cstring>

#include "platform/platform.h"

namespace pondrel {

inline void say(const char* text) { platform::print(text, std::strlen(text)); }
// printf-style; the result is cut at 2 KiB, more than any line of ours needs.
void say_format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace pondrel
