#pragma once
// The few file, directory and console operations the tool uses. Everything
// above this layer is platform-neutral; one implementation is linked in.
#include <cstddef>
#include <cstdint>

namespace pondrel::platform {

using Handle = long;
inline constexpr Handle kNoHandle = -1;

Handle open_for_reading(const char* path);

// Targets and directories are made beneath the directory that was current
// when the run began, never through a link that leads out of it. kNoHandle
// when it cannot be held: the current directory is then used by name.
Handle hold_start_directory();

enum class TargetStatus {
    opened,
    escapes,     // the name, through a link already there, leads out
    not_a_file,  // something already there is no regular file: never written
    failed,
};
struct TargetResult {
    Handle handle;  // kNoHandle unless opened
    TargetStatus status;
};
// Opens a target for writing: an existing file is cut to length 0, a missing
// one is created. Never blocks on what already has the name.
TargetResult open_target(Handle start, const char* name);
// False when the system reports only now that written data did not reach
// the file (a quota or a network file system does so at close).
bool close_target(Handle h);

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

inline constexpr int64_t kCopyDeclined = -1;
// Moves up to `n` bytes from the source's position to the target's inside the
// kernel, advancing both as read_bytes then write_bytes would. Returns the
// count moved (short only at the end of the source or before an error), or
// kCopyDeclined when nothing moved and the caller must read and write itself.
int64_t copy_source_to_target(Handle source, Handle target, uint32_t n);

enum class DirStatus { made, already_exists, escapes, failed };
struct DirResult {
    DirStatus status;
    long error;           // the platform's error number when failed
    bool missing_parent;  // failed because a directory above is not there
};
DirResult make_directory(Handle start, const char* path);

// How this platform splits a name into parts, and whether a name starts at a
// root or drive rather than under the current directory.
bool is_separator(char c);
bool is_rooted(const char* name);

// Called once at start-up: a reader that goes away must not kill the run
// (SIGPIPE is ignored), so no entry is lost to a closed pipe.
void prepare_output();
// Puts the whole text on standard output at once, waiting while a
// non-blocking output is full; once the reader has gone, prints nothing more.
void print(const char* text, size_t n);
// Waits for one key on the terminal or console itself, not on standard
// input; returns at once unless standard output is that terminal or console
// and it can be read, so nobody is asked for a key they cannot see.
void wait_for_key();

}  // namespace pondrel::platform
