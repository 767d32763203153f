#pragma once
// Damage done to archives built in the tests, placed by header offsets.
#include <cstdint>
#include <string>

namespace testing_support {

inline constexpr size_t kModeField = 14;
inline constexpr size_t kFilesizeField = 54;
inline constexpr size_t kNamesizeField = 94;

// `bytes` with `value` written over it from byte `at` on.
inline std::string patched(std::string bytes, size_t at, const std::string& value) {
    bytes.replace(at, value.size(), value);
    return bytes;
}

inline std::string hex_field(uint32_t v) {
    char b[9];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
}

// What a text-mode transfer makes of it: every LF becomes CR LF.
inline std::string with_crlf(const std::string& bytes) {
    std::string out;
    for (char c : bytes) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Lines of text, `lines` of them, each ending in LF.
inline std::string text_lines(size_t lines, uint32_t seed) {
    std::string s;
    for (size_t i = 0; i < lines; ++i)
        s += "line " + std::to_string(i * 7 + seed) + " of some text, seed " + std::to_string(seed) + "\n";
    return s;
}

// Bytes of every value but '0', so nothing in them looks like a signature.
inline std::string clean_binary(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 7;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        char c = static_cast<char>(x >> 24);
        s[i] = c == '0' ? '1' : c;
    }
    return s;
}

}  // namespace testing_support
