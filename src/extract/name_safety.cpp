#include "extract/name_safety.h"

namespace pondrel {

bool is_unsafe_name(const char* name) {
    const char* part = name;
    for (const char* c = name;; ++c) {
        if (*c == '/' || *c == '\0') {
            if (c - part == 2 && part[0] == '.' && part[1] == '.') return true;
            if (*c == '\0') return false;
            part = c + 1;
        }
    }
}

}  // namespace pondrel
