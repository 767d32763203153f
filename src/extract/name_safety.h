#pragma once

namespace pondrel {

// True when a name would climb out of the current directory through a ".."
// component. Leading "/" is left to directory making, which cannot make "".
bool is_unsafe_name(const char* name);

}  // namespace pondrel
