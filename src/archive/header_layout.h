#pragma once
// Where the fields of a newc header stand, and the type bits of its mode:
// one table that every reader of a header uses.
#include <cstdint>

namespace pondrel {

inline constexpr uint32_t kNumberWidth = 8;  // every field: 8 hex characters
inline constexpr uint32_t kInoAt = 6;
inline constexpr uint32_t kModeAt = 14;
inline constexpr uint32_t kUidAt = 22;
inline constexpr uint32_t kGidAt = 30;
inline constexpr uint32_t kNlinkAt = 38;
inline constexpr uint32_t kMtimeAt = 46;
inline constexpr uint32_t kFilesizeAt = 54;
inline constexpr uint32_t kDevmajorAt = 62;
inline constexpr uint32_t kDevminorAt = 70;
inline constexpr uint32_t kRdevmajorAt = 78;
inline constexpr uint32_t kRdevminorAt = 86;
inline constexpr uint32_t kNamesizeAt = 94;
inline constexpr uint32_t kCheckAt = 102;

inline constexpr uint32_t kTypeBits = 0170000;
inline constexpr uint32_t kRegularType = 0100000;
inline constexpr uint32_t kDirectoryType = 0040000;
inline constexpr uint32_t kSymlinkType = 0120000;
inline constexpr uint32_t kCharDeviceType = 0020000;
inline constexpr uint32_t kBlockDeviceType = 0060000;
inline constexpr uint32_t kFifoType = 0010000;
inline constexpr uint32_t kSocketType = 0140000;

}  // namespace pondrel
