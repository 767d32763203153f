// File and directory operations on POSIX descriptors.
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"

namespace pondrel::platform {

namespace {

int open_retrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do fd = ::open(path, flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

Handle open_for_reading(const char* path) {
    int fd = open_retrying(path, O_RDONLY);
    return fd < 0 ? kNoHandle : fd;
}

// One open does what truncating an existing file, else creating it, would.
Handle open_target_replacing(const char* name) {
    int fd = open_retrying(name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    return fd < 0 ? kNoHandle : fd;
}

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

int64_t copy_source_to_target(Handle source, Handle target, uint32_t n) {
    // The page cache copies fastest with the target on a page boundary, so a
    // first short step gets it there.
    off_t at = ::lseek(static_cast<int>(target), 0, SEEK_CUR);
    size_t step = at > 0 ? static_cast<size_t>(-at & 4095) : 0;
    int64_t total = 0;
    while (total < n) {
        size_t want = n - static_cast<size_t>(total);
        if (step > 0 && step < want) want = step;
        step = 0;
        ssize_t moved = ::copy_file_range(static_cast<int>(source), nullptr, static_cast<int>(target),
                                          nullptr, want, 0);
        if (moved < 0 && errno == EINTR) continue;
        // Pipes, devices and file systems the kernel cannot copy between say
        // so at once; a real fault shows again when the caller reads or writes.
        if (moved < 0) return total > 0 ? total : kCopyDeclined;
        if (moved == 0) break;
        total += moved;
    }
    return total;
}

void close_handle(Handle h) { ::close(static_cast<int>(h)); }

DirResult make_directory(const char* path) {
    if (::mkdir(path, 0777) == 0) return {DirStatus::made, 0};
    if (errno == EEXIST) return {DirStatus::already_exists, 0};
    return {DirStatus::failed, errno};
}

}  // namespace pondrel::platform
