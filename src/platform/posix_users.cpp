// Owner and group names from the system's user database.
#include <cstring>
#include <grp.h>
#include <pwd.h>

#include "platform/platform.h"

namespace pondrel::platform {

namespace {

bool copy_name(const char* name, char* out, size_t room) {
    if (!name || room == 0) return false;
    size_t n = std::strlen(name);
    if (n >= room) n = room - 1;
    std::memcpy(out, name, n);
    out[n] = '\0';
    return true;
}

}  // namespace

bool user_name(uint32_t uid, char* out, size_t room) {
    const passwd* user = getpwuid(static_cast<uid_t>(uid));
    return user && copy_name(user->pw_name, out, room);
}

bool group_name(uint32_t gid, char* out, size_t room) {
    const group* g = getgrgid(static_cast<gid_t>(gid));
    return g && copy_name(g->gr_name, out, room);
}

}  // namespace pondrel::platform
