// How Windows reads a name: "\" separates as well as "/", a name may start
// at a drive or a root instead of the current directory, and some names are
// devices or streams rather than files.
#include <cstring>
#include <initializer_list>

#include <windows.h>

#include "platform/platform.h"
#include "platform/windows_wide.h"

namespace pondrel::platform {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_letters(const char* a, size_t n, const char* lower_word) {
    if (std::strlen(lower_word) != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (lower(a[i]) != lower_word[i]) return false;
    return true;
}

// CON, PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$ and CONOUT$ open the device
// whatever extension follows, and the system trims dots and blanks first.
bool is_device_name(const char* part, size_t length) {
    while (length > 0 && (part[length - 1] == '.' || part[length - 1] == ' ')) --length;
    const char* dot = static_cast<const char*>(std::memchr(part, '.', length));
    size_t base = dot ? static_cast<size_t>(dot - part) : length;
    while (base > 0 && part[base - 1] == ' ') --base;
    for (const char* word : {"con", "prn", "aux", "nul", "conin$", "conout$"})
        if (same_letters(part, base, word)) return true;
    return base == 4 && (same_letters(part, 3, "com") || same_letters(part, 3, "lpt")) && part[3] >= '0' &&
           part[3] <= '9';
}

}  // namespace

bool is_separator(char c) { return c == '/' || c == '\\'; }

// "\x", "/x" and "\\server\x" start at a root, "C:x" and "C:\x" at a drive;
// the system takes any byte before the colon as a drive letter.
uint32_t root_length(const char* name) {
    uint32_t n = 0;
    for (;;) {
        if (is_separator(name[n])) ++n;
        else if (name[n] != '\0' && name[n + 1] == ':') n += 2;
        else return n;
    }
}

namespace {

bool is_unholdable_byte(unsigned char c) { return c < 32 || std::strchr(":<>\"|?*", c); }

bool has_device_part(const char* name) {
    const char* part = name;
    for (const char* c = name;; ++c) {
        if (*c != '\0' && !is_separator(*c)) continue;
        size_t length = static_cast<size_t>(c - part);
        if (length > 0 && is_device_name(part, length)) return true;
        if (*c == '\0') return false;
        part = c + 1;
    }
}

// "." and ".." are no names to mend: they walk the tree.
bool is_dot_part(const char* part, size_t length) {
    return (length == 1 && part[0] == '.') || (length == 2 && part[0] == '.' && part[1] == '.');
}

}  // namespace

uint32_t mend_unholdable(char* name) {
    if (has_device_part(name)) return 0;
    uint32_t mended = 0;
    char* part = name;
    for (char* c = name;; ++c) {
        if (*c != '\0' && !is_separator(*c)) {
            if (is_unholdable_byte(static_cast<unsigned char>(*c))) *c = '_', ++mended;
            continue;
        }
        size_t length = static_cast<size_t>(c - part);
        if (length > 0 && !is_dot_part(part, length) && (c[-1] == '.' || c[-1] == ' ')) c[-1] = '_', ++mended;
        if (*c == '\0') return mended;
        part = c + 1;
    }
}

namespace {

wchar_t g_ours[kWideMax];
wchar_t g_path[kWideMax];
char g_spelled[kWideMax * 3];

// One character of a name against the file system's, case aside.
bool same_letter(wchar_t ours, wchar_t theirs) {
    return ours == theirs || CompareStringOrdinal(&ours, 1, &theirs, 1, TRUE) == CSTR_EQUAL;
}

}  // namespace

// The file system's own spelling of the whole path, from a handle to it:
// its last characters are the name as it was first made.
bool spelled_otherwise(const char* name, char* on_disk) {
    size_t length = std::strlen(name);
    int32_t units = wide_text(name, length, g_ours, kWideMax);
    if (units < 0 || !wide_name(name, g_path)) return false;
    HANDLE h = CreateFileW(g_path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD n = GetFinalPathNameByHandleW(h, g_path, kWideMax, FILE_NAME_NORMALIZED);
    CloseHandle(h);
    if (n == 0 || n >= kWideMax || n < static_cast<DWORD>(units)) return false;
    wchar_t* tail = g_path + n - units;
    bool differs = false;
    for (int32_t i = 0; i < units; ++i) {
        wchar_t ours = g_ours[i];
        if (ours == L'/' || ours == L'\\') {
            if (tail[i] != L'/' && tail[i] != L'\\') return false;
            tail[i] = ours;
            continue;
        }
        if (!same_letter(ours, tail[i])) return false;
        differs = differs || ours != tail[i];
    }
    // As bytes the way the name was taken; the caller has room for as long a name.
    int32_t bytes = differs ? narrow_like(name, tail, g_spelled, sizeof g_spelled) : -1;
    if (bytes < 0 || static_cast<size_t>(bytes) > length) return false;
    std::memcpy(on_disk, g_spelled, static_cast<size_t>(bytes) + 1);
    return true;
}

// ":" opens a stream of another file, <>"|?* are wildcards or not allowed,
// and a trailing dot or blank is dropped, so "a." would be "a".
bool is_unholdable_part(const char* part, size_t length) {
    if (length == 0 || (length == 1 && part[0] == '.')) return false;
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(part[i]);
        if (is_unholdable_byte(c)) return true;
    }
    if (part[length - 1] == '.' || part[length - 1] == ' ') return true;
    return is_device_name(part, length);
}

}  // namespace pondrel::platform
