#pragma once
// The few file, directory and console operations the tool uses. Everything
// above this layer is platform-neutral; one implementation is linked in.
#include <cstddef>
#include <cstdint>

namespace pondrel::platform {

using Handle = long;
inline constexpr Handle kNoHandle = -1;

Handle open_for_reading(const char* path);
// Succeeds only for an existing file, which is cut to length 0.
Handle open_target_truncating(const char* name);
// Opens an existing file without cutting it, or creates it.
Handle open_target_creating(const char* name);

struct ReadResult {
    bool ok;
    uint32_t count;  // 0 with ok set means end of file
};
// Reads until `n` bytes are in or the source ends, so a pipe's short reads
// never look like the end of the archive.
ReadResult read_bytes(Handle h, void* dst, uint32_t n);
// Returns how many bytes reached the file; fewer than `n` means it failed.
uint32_t write_bytes(Handle h, const void* src, uint32_t n);
void close_handle(Handle h);

enum class DirStatus { made, already_exists, failed };
struct DirResult {
    DirStatus status;
    long error;  // the platform's error number when failed
};
DirResult make_directory(const char* path);

// Puts text on standard output at once; nothing is held back in a buffer.
void print(const char* text, size_t n);
// Waits for one key on the terminal itself, not on standard input; returns
// at once when the process has no terminal.
void wait_for_key();

}  // namespace pondrel::platform
