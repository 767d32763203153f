// How Windows reads a name: "\" separates as well as "/", a name may start
// at a drive or a root instead of the current directory, and some names are
// devices or streams rather than files.
#include <cstring>
#include <initializer_list>

#include "platform/platform.h"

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

// ":" opens a stream of another file, <>"|?* are wildcards or not allowed,
// and a trailing dot or blank is dropped, so "a." would be "a".
bool is_unholdable_part(const char* part, size_t length) {
    if (length == 0 || (length == 1 && part[0] == '.')) return false;
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(part[i]);
        if (c < 32 || std::strchr(":<>\"|?*", c)) return true;
    }
    if (part[length - 1] == '.' || part[length - 1] == ' ') return true;
    return is_device_name(part, length);
}

}  // namespace pondrel::platform
