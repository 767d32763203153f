#include "extract/entry_kind.h"

#include <cstring>

namespace pondrel {

namespace {

inline constexpr uint32_t kTypeBits = 0170000;
inline constexpr uint32_t kRegular = 0100000;
inline constexpr uint32_t kDirectory = 0040000;
inline constexpr uint32_t kSymlink = 0120000;
inline constexpr uint32_t kCharDevice = 0020000;
inline constexpr uint32_t kBlockDevice = 0060000;
inline constexpr uint32_t kFifo = 0010000;
inline constexpr uint32_t kSocket = 0140000;

}  // namespace

bool is_trailer(const EntryHeader& header) {
    return header.c_filesize == 0 && std::strcmp(header.name, "TRAILER!!!") == 0;
}

EntryKind entry_kind(const EntryHeader& header) {
    if (is_trailer(header)) return EntryKind::directory;
    switch (header.c_mode & kTypeBits) {
        case kRegular:
        case kSymlink:  // made as a file holding the link text
            return EntryKind::file;
        case kDirectory:
            return EntryKind::directory;
        case kCharDevice:
        case kBlockDevice:
        case kFifo:
        case kSocket:
            return EntryKind::special;
        default:
            return header.c_filesize == 0 ? EntryKind::directory : EntryKind::file;
    }
}

bool is_linked_file(const EntryHeader& header) {
    return (header.c_mode & kTypeBits) == kRegular && header.c_nlink > 1;
}

}  // namespace pondrel
