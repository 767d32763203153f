#include "platform/utf8_names.h"

namespace pondrel::platform {

namespace {

constexpr int32_t kBad = -1;

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The code point that starts at `s`, with `length` set to its bytes; kBad
// for a stray continuation, an overlong form, a surrogate or past U+10FFFF.
int32_t next_code_point(const unsigned char* s, size_t n, size_t& length) {
    unsigned char c = s[0];
    length = 1;
    if (c < 0x80) return c;
    // C0 and C1 lead only overlong two-byte forms; past F4 lies beyond U+10FFFF.
    if (c < 0xC2 || c > 0xF4) return kBad;
    length = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (length > n) return kBad;
    int32_t cp = c & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if (!is_continuation(s[i])) return kBad;
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    if (length == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return kBad;
    if (length == 4 && (cp < 0x10000 || cp > 0x10FFFF)) return kBad;
    return cp;
}

bool is_high_surrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

bool is_name_separator(char c) { return c == '/' || c == '\\'; }

enum class PartKind { ascii, utf8, other };

PartKind kind_of(const char* part, size_t n) {
    bool ascii = true;
    for (size_t i = 0; i < n && ascii; ++i) ascii = static_cast<unsigned char>(part[i]) < 0x80;
    if (ascii) return PartKind::ascii;
    return is_utf8(part, n) ? PartKind::utf8 : PartKind::other;
}

}  // namespace

TextRun first_run(const char* text, size_t n) {
    PartKind run = PartKind::ascii;
    for (size_t start = 0; start < n;) {
        size_t end = start;
        while (end < n && !is_name_separator(text[end])) ++end;
        PartKind part = kind_of(text + start, end - start);
        if (run == PartKind::ascii) run = part;
        else if (part != PartKind::ascii && part != run) return {start, run == PartKind::utf8};
        start = end < n ? end + 1 : end;
    }
    return {n, run != PartKind::other};
}

bool is_utf8(const char* text, size_t n) {
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    for (size_t i = 0, length = 0; i < n; i += length)
        if (next_code_point(s + i, n - i, length) == kBad) return false;
    return true;
}

size_t utf8_sequence(const char* text, size_t n) {
    size_t length = 0;
    if (n == 0 || next_code_point(reinterpret_cast<const unsigned char*>(text), n, length) == kBad) return 0;
    return length;
}

int32_t utf8_to_utf16(const char* text, size_t n, wchar_t* out, size_t room) {
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    size_t used = 0;
    for (size_t i = 0, length = 0; i < n; i += length) {
        int32_t cp = next_code_point(s + i, n - i, length);
        if (cp == kBad) return kNotUtf8;
        size_t units = cp < 0x10000 ? 1 : 2;
        if (used + units + 1 > room) return kNoRoom;
        if (units == 1) {
            out[used++] = static_cast<wchar_t>(cp);
        } else {
            out[used++] = static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
            out[used++] = static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        }
    }
    if (used + 1 > room) return kNoRoom;
    out[used] = L'\0';
    return static_cast<int32_t>(used);
}

int32_t utf16_to_utf8(const wchar_t* text, size_t n, char* out, size_t room) {
    size_t used = 0;
    for (size_t i = 0; i < n; ++i) {
        uint32_t cp = static_cast<uint32_t>(text[i]);
        if (cp > 0xFFFF || is_low_surrogate(cp)) return kNotUtf8;
        if (is_high_surrogate(cp)) {
            if (i + 1 == n || !is_low_surrogate(static_cast<uint32_t>(text[i + 1]))) return kNotUtf8;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<uint32_t>(text[++i]) - 0xDC00);
        }
        size_t length = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
        if (used + length + 1 > room) return kNoRoom;
        if (length == 1) {
            out[used++] = static_cast<char>(cp);
            continue;
        }
        static const unsigned char kLead[] = {0, 0, 0xC0, 0xE0, 0xF0};
        out[used++] = static_cast<char>(kLead[length] | (cp >> (6 * (length - 1))));
        for (size_t k = length - 1; k > 0; --k) out[used++] = static_cast<char>(0x80 | ((cp >> (6 * (k - 1))) & 0x3F));
    }
    if (used + 1 > room) return kNoRoom;
    out[used] = '\0';
    return static_cast<int32_t>(used);
}

}  // namespace pondrel::platform
