#include "extract/name_safety.h"

#include <cstddef>

#include "platform/platform.h"

namespace pondrel {

bool is_unsafe_name(const char* name) {
    if (platform::is_rooted(name)) return true;
    const char* part = name;
    for (const char* c = name;; ++c) {
        if (*c == '\0' || platform::is_separator(*c)) {
            size_t length = static_cast<size_t>(c - part);
            if (length == 2 && part[0] == '.' && part[1] == '.') return true;
            if (platform::is_unholdable_part(part, length)) return true;
            if (*c == '\0') return false;
            part = c + 1;
        }
    }
}

}  // namespace pondrel
