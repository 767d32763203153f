// Windows keeps no database of the numeric ids an archive holds: every owner
// and group stays a number.
#include "platform/platform.h"

namespace pondrel::platform {

bool user_name(uint32_t, char*, size_t) { return false; }
bool group_name(uint32_t, char*, size_t) { return false; }

}  // namespace pondrel::platform
