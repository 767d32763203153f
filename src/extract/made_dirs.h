#pragma once
// The deepest directory path this run has already asked the platform for, so
// entries in tree order do not ask for their parents again.
#include <cstdint>

#include "archive/header_reader.h"

namespace pondrel {

// Every prefix of `path` that ends before a separator, and `path` itself, was
// made or found already there by this run. Holds any name, so nothing is cut.
struct MadeDirs {
    char path[kNameBufferSize] = {};
    uint32_t length = 0;  // 0: nothing known yet
};

// True when the first `length` bytes of `name` are a directory asked for
// before; asking again could only answer that it exists.
bool already_made(const MadeDirs& made, const char* name, uint32_t length);
// Records the first `length` bytes of `name` after it and all its prefixes
// were made or found.
void remember_made(MadeDirs& made, const char* name, uint32_t length);

}  // namespace pondrel
