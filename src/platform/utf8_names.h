#pragma once
// Strict UTF-8 and the UTF-16 units the Windows wide calls take: no overlong
// forms, no surrogates, nothing past U+10FFFF. Portable, so it is tested natively.
#include <cstddef>
#include <cstdint>

namespace pondrel::platform {

inline constexpr int32_t kNotUtf8 = -1;  // the text is no strict UTF-8 (or UTF-16)
inline constexpr int32_t kNoRoom = -2;   // the result and its NUL do not fit

bool is_utf8(const char* text, size_t n);
// How many of the `n` bytes at `text` make its first code point, or 0 when
// they start none.
size_t utf8_sequence(const char* text, size_t n);
// `n` bytes of UTF-8 as UTF-16 units and a NUL in `out` (`room` units with
// the NUL); the units before the NUL, or kNotUtf8 or kNoRoom.
int32_t utf8_to_utf16(const char* text, size_t n, wchar_t* out, size_t room);
// A name is taken a part at a time (parts end at "/" or "\\"): a part with
// bytes past ASCII is UTF-8 when strict UTF-8, else in the system's code page,
// and parts of ASCII alone go with the run around them, so a directory is
// found again the way it was made whatever the rest of the name is. This is
// the first run of parts taken one way: its bytes, and which way.
struct TextRun {
    size_t length;
    bool utf8;
};
TextRun first_run(const char* text, size_t n);
// Back again, for names the system hands out: a surrogate without its other
// half is kNotUtf8.
int32_t utf16_to_utf8(const wchar_t* text, size_t n, char* out, size_t room);

}  // namespace pondrel::platform
