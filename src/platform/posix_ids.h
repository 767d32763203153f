#pragma once
// Which file a stat describes, for the POSIX files and nodes alike.
#include <sys/stat.h>

#include "platform/platform.h"

namespace pondrel::platform {

inline FileId id_of(const struct stat& st) {
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), true};
}

inline bool same_id(const FileId& a, const FileId& b) {
    return a.known && b.known && a.volume == b.volume && a.index == b.index;
}

}  // namespace pondrel::platform
