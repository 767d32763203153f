#pragma once
// Opening a name beneath a directory descriptor on POSIX: links are followed
// only while they stay beneath it, and ".." never climbs above it.
#include <cstddef>
#include <sys/types.h>

namespace pondrel::platform {

// As openat(2) on `dir`, but -1 with errno EXDEV when the name, or a link met
// on the way, would lead out of `dir`.
int open_beneath(int dir, const char* path, int flags, mode_t mode = 0);

// Makes open_beneath and walk_beneath treat every link as leading out.
void refuse_links_beneath();

// The directory holding the last part of `path`, opened beneath `dir` (or
// `dir` itself); -1 with errno on failure. `last` is where that part begins.
int open_parent_beneath(int dir, const char* path, char* parent_path, size_t room, size_t& last);

// As open_beneath, but through the kernel's own resolution only, so it keeps
// no state between calls and may run on several threads at once; -1 with
// errno ENOSYS where the kernel cannot.
int open_beneath_alone(int dir, const char* path, int flags, mode_t mode = 0);

// The walk over components that stands in where the kernel has no openat2;
// tests call it directly, since this machine's kernel has one.
int walk_beneath(int dir, const char* path, int flags, mode_t mode = 0);

}  // namespace pondrel::platform
