#include "extract/name_safety.h"

#include <cstddef>
#include <cstring>

#include "core/run_state.h"
#include "platform/platform.h"

namespace pondrel {

bool is_unsafe_name(const char* name) {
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

bool strip_root(EntryHeader& header) {
    uint32_t root = platform::root_length(header.name);
    if (root == 0) return false;
    header.name_length -= root;
    std::memmove(header.name, header.name + root, header.name_length + 1);
    return true;
}

}  // namespace pondrel
