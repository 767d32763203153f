// Each part's own directory on Windows: names are made relative to the
// current directory, so entering one is making it current.
#include <windows.h>

#include <cwchar>

#include "platform/platform.h"

namespace pondrel::platform {

namespace {

constexpr DWORD kWideMax = 32768;

wchar_t g_top[kWideMax];  // the directory current when the first was entered
DWORD g_top_length = 0;
wchar_t g_path[kWideMax];

bool fail(long& error, DWORD code) {
    error = static_cast<long>(code);
    return false;
}

// Made where it was missing; one that is not a real directory (a file, or a
// reparse point that could lead out) is refused.
bool make_real_directory(const wchar_t* path, long& error) {
    if (!CreateDirectoryW(path, nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return fail(error, GetLastError());
    DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return fail(error, GetLastError());
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return fail(error, ERROR_DIRECTORY);
    return true;
}

}  // namespace

// A reparse point (a link or a junction) is refused as not a directory.
bool enter_subdirectory(Handle, const char* name, Handle& dir, long& error) {
    if (g_top_length == 0) {
        DWORD n = GetCurrentDirectoryW(kWideMax, g_top);
        if (n == 0 || n >= kWideMax) return fail(error, GetLastError());
        while (n > 0 && g_top[n - 1] == L'\\') --n;  // "C:\" ends in a separator already
        g_top_length = n;
    }
    wmemcpy(g_path, g_top, g_top_length);
    g_path[g_top_length] = L'\\';
    UINT code_page = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
    int room = static_cast<int>(kWideMax - g_top_length - 1);
    if (MultiByteToWideChar(code_page, 0, name, -1, g_path + g_top_length + 1, room) == 0)
        return fail(error, GetLastError());
    if (!make_real_directory(g_path, error)) return false;
    if (!SetCurrentDirectoryW(g_path)) return fail(error, GetLastError());
    dir = hold_start_directory();  // also the full path kept for long names
    return true;
}

// Made in the current directory, which stays; a reparse point is refused.
bool hold_subdirectory(Handle, const char* name, Handle& dir, long& error) {
    UINT code_page = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
    if (MultiByteToWideChar(code_page, 0, name, -1, g_path, static_cast<int>(kWideMax)) == 0)
        return fail(error, GetLastError());
    if (!make_real_directory(g_path, error)) return false;
    dir = kNoHandle;
    return true;
}

}  // namespace pondrel::platform
