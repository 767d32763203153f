// File and directory operations on POSIX descriptors.
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix_beneath.h"
#include "platform/posix_close.h"

namespace pondrel::platform {

namespace {

int open_retrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do fd = ::open(path, flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Without a held descriptor the current directory stands in by name; the
// tool never changes directory, so both name the same one.
int start_fd(Handle start) { return start == kNoHandle ? AT_FDCWD : static_cast<int>(start); }

char g_parent[PATH_MAX];

DirResult dir_failed(int error) { return {DirStatus::failed, error, error == ENOENT}; }

// Whatever has the name already is accepted, as making it again would be,
// unless it is a link that leads out.
DirResult already_there(int start, const char* path) {
    int fd = open_beneath(start, path, O_PATH | O_DIRECTORY);
    if (fd >= 0) ::close(fd);
    else if (errno == EXDEV) return {DirStatus::escapes, 0, false};
    return {DirStatus::already_exists, 0, false};
}

}  // namespace

Handle open_for_reading(const char* path) {
    int fd = open_retrying(path, O_RDONLY);
    return fd < 0 ? kNoHandle : fd;
}

Handle hold_start_directory() {
    int fd = open_retrying(".", O_PATH | O_DIRECTORY);
    return fd < 0 ? kNoHandle : fd;
}

// Opened without blocking, so a FIFO with no reader cannot hold the run, and
// cut only once it is known to be a regular file, so a device never is.
TargetResult open_target(Handle start, const char* name) {
    int fd = open_beneath(start_fd(start), name, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd < 0) return {kNoHandle, errno == EXDEV ? TargetStatus::escapes : TargetStatus::failed};
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return {kNoHandle, TargetStatus::not_a_file};
    }
    if (st.st_size > 0 && ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return {kNoHandle, TargetStatus::failed};
    }
    // O_NONBLOCK stays: it does nothing to a regular file.
    return {fd, TargetStatus::opened};
}

bool close_target(Handle h) { return close_target_descriptor(static_cast<int>(h)) == 0; }

ReadResult read_bytes(Handle h, void* dst, uint32_t n) {
    auto* out = static_cast<unsigned char*>(dst);
    uint32_t total = 0;
    while (total < n) {
        ssize_t got = ::read(static_cast<int>(h), out + total, n - total);
        if (got < 0) {
            if (errno == EINTR) continue;
            return {false, total};
        }
        if (got == 0) break;
        total += static_cast<uint32_t>(got);
    }
    return {true, total};
}

uint32_t write_bytes(Handle h, const void* src, uint32_t n) {
    const auto* in = static_cast<const unsigned char*>(src);
    uint32_t total = 0;
    while (total < n) {
        ssize_t put = ::write(static_cast<int>(h), in + total, n - total);
        if (put < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (put == 0) break;
        total += static_cast<uint32_t>(put);
    }
    return total;
}

void close_handle(Handle h) { ::close(static_cast<int>(h)); }

// The parent is opened beneath the start, so no link above the new
// directory can carry it out; the last part itself is never followed.
DirResult make_directory(Handle start, const char* path) {
    int dir = start_fd(start);
    size_t end = std::strlen(path);
    while (end > 0 && path[end - 1] == '/') --end;
    size_t last = end;
    while (last > 0 && path[last - 1] != '/') --last;
    int parent = dir;
    if (last > 0) {
        if (last > sizeof g_parent) return dir_failed(ENAMETOOLONG);
        std::memcpy(g_parent, path, last - 1);
        g_parent[last - 1] = '\0';
        parent = open_beneath(dir, g_parent, O_PATH | O_DIRECTORY);
        if (parent < 0) return errno == EXDEV ? DirResult{DirStatus::escapes, 0, false} : dir_failed(errno);
    }
    int made = ::mkdirat(parent, path + last, 0777);
    int error = errno;
    if (parent != dir) ::close(parent);
    if (made == 0) return {DirStatus::made, 0, false};
    if (error == EEXIST) return already_there(dir, path);
    return dir_failed(error);
}

}  // namespace pondrel::platform
