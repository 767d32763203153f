/*
 * Sorts an archive entry by the type bits of its mode, falling back on name and data size.
 */
#include "extract/entry_kind.h"

#include <cstring>

#include "archive/header_layout.h"

namespace pondrel {

bool is_trailer(const EntryHeader& header) {
    // An entry of this name that carries data is not the end marker.
    return header.c_filesize == 0 && std::strcmp(header.name, "TRAILER!!!") == 0;
}

EntryKind entry_kind(const EntryHeader& header) {
    // Tested first, so the end marker counts as a directory whatever its mode says.
    if (is_trailer(header)) return EntryKind::directory;
    switch (header.c_mode & kTypeBits) {
        case kRegularType:
            return EntryKind::file;
        case kSymlinkType:
            return EntryKind::symlink;
        case kDirectoryType:
            return EntryKind::directory;
        case kCharDeviceType:
        case kBlockDeviceType:
        case kFifoType:
        case kSocketType:
            return EntryKind::special;
        default:
            // With unknown type bits, size decides: 0 bytes is a directory, 10 bytes a file.
            return header.c_filesize == 0 ? EntryKind::directory : EntryKind::file;
    }
}

bool is_linked_file(const EntryHeader& header) {
    return (header.c_mode & kTypeBits) == kRegularType && header.c_nlink > 1;
}

bool is_symlink(const EntryHeader& header) { return (header.c_mode & kTypeBits) == kSymlinkType; }

}  // namespace pondrel
