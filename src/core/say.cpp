#include "core/say.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace pondrel {

void say_format(const char* format, ...) {
    char line[2048];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n < 0) return;
    platform::print(line, std::min(static_cast<size_t>(n), sizeof line - 1));
}

}  // namespace pondrel
