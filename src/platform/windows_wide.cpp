/*
 * Turns byte names into the wide text the Windows file calls take, and turns the file system's
 * spelling back into bytes. Text is cut into runs by first_run, and each run is converted as UTF-8
 * or by the code page, in both directions alike. wide_name converts into the shared g_text, then
 * either copies that out as a relative name or has long_form join it to the directory held in
 * g_start. That directory comes from keep_start_directory, or from the first wide_name call that
 * finds none held.
 */
#include "platform/windows_wide.h"

#include <cstring>
#include <cwchar>

#include "platform/utf8_names.h"

namespace pondrel::platform {

namespace {

// Beyond this the short form fails: MAX_PATH, less 12 for a directory.
constexpr size_t kShortLimit = MAX_PATH - 12;

wchar_t g_start[kWideMax];  // the current directory when the run began
// Stays 0 until a directory has been taken, which is what makes wide_name try for itself.
size_t g_start_length = 0;
wchar_t g_text[kWideMax];

// The code page the narrow calls would have taken the bytes in.
UINT narrow_code_page() { return AreFileApisANSI() ? CP_ACP : CP_OEMCP; }

bool take_start() {
    DWORD n = GetCurrentDirectoryW(kWideMax, g_start);
    // Given too small a buffer, the call returns the size it needs, so a large n means g_start was
    // not filled.
    if (n == 0 || n >= kWideMax) return false;
    while (n > 0 && g_start[n - 1] == L'\\') --n;  // "C:\" ends in a separator already
    g_start_length = n;
    return true;
}

bool append(wchar_t* out, size_t& at, const wchar_t* text, size_t n) {
    // The extra unit is for the NUL; on failure `out` and `at` stay as they were.
    if (at + n + 1 > kWideMax) return false;
    wmemcpy(out + at, text, n);
    at += n;
    out[at] = L'\0';
    return true;
}

// As the system would have, "/" becomes "\", and "." and empty parts are dropped.
bool long_form(const wchar_t* name, wchar_t* out) {
    size_t at = 0;
    bool unc = g_start_length > 2 && g_start[0] == L'\\' && g_start[1] == L'\\';
    // "\\server\share" loses its first backslash here, giving "\\?\UNC\server\share".
    bool fits = unc ? append(out, at, L"\\\\?\\UNC", 7) && append(out, at, g_start + 1, g_start_length - 1)
                    : append(out, at, L"\\\\?\\", 4) && append(out, at, g_start, g_start_length);
    for (const wchar_t* part = name; fits && *part != L'\0';) {
        const wchar_t* end = part;
        while (*end != L'\0' && *end != L'/' && *end != L'\\') ++end;
        size_t n = static_cast<size_t>(end - part);
        // The separator goes before each part because g_start has none at its end: "C:\in" and
        // "a/./b" give "\\?\C:\in\a\b".
        if (n > 0 && !(n == 1 && part[0] == L'.')) fits = append(out, at, L"\\", 1) && append(out, at, part, n);
        part = *end != L'\0' ? end + 1 : end;
    }
    return fits;
}

// One run's bytes as wide text in `out`, with no NUL; the units, or -1.
int32_t run_to_wide(const char* text, const TextRun& run, wchar_t* out, size_t room) {
    if (run.utf8) {
        int32_t units = utf8_to_utf16(text, run.length, out, room);
        return units < 0 ? -1 : units;
    }
    // With room 1 the call would get a size of 0, which asks for the needed length and writes
    // nothing.
    if (room < 2 || run.length > 0x7FFFFFFF) return -1;
    int units = MultiByteToWideChar(narrow_code_page(), 0, text, static_cast<int>(run.length), out,
                                    static_cast<int>(room - 1));
    return units > 0 ? units : -1;
}

// `n` units back as bytes the way `run` took them, with no NUL; the bytes, or -1.
int32_t run_to_bytes(const wchar_t* text, size_t n, const TextRun& run, char* out, size_t room) {
    if (n == 0) return 0;
    if (run.utf8) {
        int32_t bytes = utf16_to_utf8(text, n, out, room);
        return bytes < 0 ? -1 : bytes;
    }
    if (room < 2 || n > 0x7FFFFFFF) return -1;
    int bytes = WideCharToMultiByte(narrow_code_page(), 0, text, static_cast<int>(n), out, static_cast<int>(room - 1),
                                    nullptr, nullptr);
    return bytes > 0 ? bytes : -1;
}

}  // namespace

// Each call replaces the held directory, so it has to come after a change of the current one.
void keep_start_directory() { take_start(); }

int32_t wide_text(const char* text, size_t n, wchar_t* out, size_t room) {
    size_t used = 0;
    for (size_t at = 0; at < n;) {
        TextRun run = first_run(text + at, n - at);
        int32_t units = run_to_wide(text + at, run, out + used, room - used);
        if (units < 0) return -1;
        used += static_cast<size_t>(units);
        at += run.length;
    }
    if (used + 1 > room) return -1;
    out[used] = L'\0';
    return static_cast<int32_t>(used);
}

bool wide_name(const char* name, wchar_t* out) {
    int32_t units = wide_text(name, std::strlen(name), g_text, kWideMax);
    if (units < 0) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    // A 100-unit start and a 146-unit name make 247, below 248, and stay relative; 147 units take
    // the long form. Without a start the name goes as it is.
    if ((g_start_length == 0 && !take_start()) || g_start_length + 1 + static_cast<size_t>(units) < kShortLimit) {
        wmemcpy(out, g_text, static_cast<size_t>(units) + 1);
        return true;
    }
    if (long_form(g_text, out)) return true;
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
}

int32_t narrow_like(const char* name, const wchar_t* spelled, char* out, size_t room) {
    static wchar_t run_units[kWideMax];
    size_t n = std::strlen(name), used = 0;
    for (size_t at = 0; at < n;) {
        TextRun run = first_run(name + at, n - at);
        // Converted again only to count units: a UTF-8 "é" is two bytes but one unit, so one unit
        // of `spelled` belongs to it.
        int32_t units = run_to_wide(name + at, run, run_units, kWideMax);
        if (units < 0) return -1;
        int32_t bytes = run_to_bytes(spelled, static_cast<size_t>(units), run, out + used, room - used);
        if (bytes < 0) return -1;
        spelled += units;
        used += static_cast<size_t>(bytes);
        at += run.length;
    }
    if (used + 1 > room) return -1;
    out[used] = '\0';
    return static_cast<int32_t>(used);
}

}  // namespace pondrel::platform
