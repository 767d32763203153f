#pragma once
// Remembering the deepest directory path already asked for (MadeDirs), so
// entries in tree order do not ask for their parents again.
#include <cstdint>

#include "core/run_state.h"

namespace pondrel {

// True when the first `length` bytes of `name` are a directory asked for
// before; asking again could only answer that it exists.
bool already_made(const MadeDirs& made, const char* name, uint32_t length);
// Records the first `length` bytes of `name` after it and all its prefixes
// were made or found.
void remember_made(MadeDirs& made, const char* name, uint32_t length);

}  // namespace pondrel
