#pragma once
// Names as the wide calls take them, one conversion for every act on a name,
// so a name made one way is found again the same way: strict UTF-8 from
// UTF-8, anything else from the code page the narrow calls use, a part of the
// name at a time (first_run).
#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace pondrel::platform {

// A full path of up to 32767 characters, the most the wide calls take.
constexpr DWORD kWideMax = 32768;

// Keeps the current directory, for names too long to be given relative to it.
void keep_start_directory();
// `n` bytes of text as wide text and a NUL in `out` (`room` units); the
// units before the NUL, or -1.
int32_t wide_text(const char* text, size_t n, wchar_t* out, size_t room);
// The name as the wide file calls take it, in `out` (kWideMax units): past
// MAX_PATH as "\\?\" and the full path, which nothing shortens.
bool wide_name(const char* name, wchar_t* out);
// `spelled`, as many units as wide_text makes of `name` (the same name as
// the file system spells it), back as bytes the way `name` was taken, with a
// NUL; the bytes, or -1 when they do not fit in `room`.
int32_t narrow_like(const char* name, const wchar_t* spelled, char* out, size_t room);

}  // namespace pondrel::platform
