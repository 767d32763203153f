// How Windows reads a name: "\" separates as well as "/", and a name may
// start at a drive or a root instead of the current directory.
#include "platform/platform.h"

namespace pondrel::platform {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// "\x", "/x" and "\\server\x" start at a root, "C:x" and "C:\x" at a drive;
// the system takes any byte before the colon as a drive letter.
bool is_rooted(const char* name) { return is_separator(name[0]) || (name[0] != '\0' && name[1] == ':'); }

}  // namespace pondrel::platform
