// What --preserve gives back on Windows: times alone. Links, devices and
// FIFOs are not made, and modes and owners have nothing to map onto.
#include <windows.h>

#include <cstdint>

#include "platform/platform.h"
#include "platform/windows_wide.h"

namespace pondrel::platform {

namespace {

HANDLE to_win(Handle h) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(h)); }

// Seconds since 1970 as 100-nanosecond steps since 1601.
FILETIME file_time(int64_t seconds) {
    constexpr int64_t kFrom1601 = 11644473600LL;
    uint64_t ticks = static_cast<uint64_t>((seconds + kFrom1601) * 10000000LL);
    return {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

void set_time(HANDLE h, const Attributes& a) {
    FILETIME t = file_time(a.mtime);
    SetFileTime(h, nullptr, &t, &t);
}

bool same_as(HANDLE h, const FileId& made) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return false;
    uint64_t index = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return info.dwVolumeSerialNumber == made.volume && index == made.index;
}

}  // namespace

bool is_superuser() { return false; }

bool makes_symlinks() { return false; }

void follow_no_links() {}

DirResult make_symlink(Handle, const char*, const char*) {
    return {DirStatus::failed, static_cast<long>(ERROR_NOT_SUPPORTED), false, false};
}

DirResult make_special(Handle, const char*, uint32_t, uint32_t, uint32_t) {
    return {DirStatus::failed, static_cast<long>(ERROR_NOT_SUPPORTED), false, false};
}

void restore_open_file(Handle h, const Attributes& a) { set_time(to_win(h), a); }

// Directories open only with backup semantics; a reparse point is opened
// itself, never followed, and a name that is no longer what was made is
// left alone.
bool restore_named(Handle, const char* name, const FileId& made, const Attributes& a) {
    static wchar_t wide[kWideMax];
    if (!wide_name(name, wide)) return false;
    HANDLE h = CreateFileW(wide, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ours = !made.known || same_as(h, made);
    if (ours) set_time(h, a);
    CloseHandle(h);
    return ours;
}

}  // namespace pondrel::platform
