// Stands in for the system's read and pread, linked with --wrap: reads of
// the file named by PONDREL_TEST_FAULTY_FILE stop short at byte
// PONDREL_TEST_FAULT_AT and then fail with EIO, as a bad sector would.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

extern "C" ssize_t __real_read(int fd, void* buf, size_t n);
extern "C" ssize_t __real_pread(int fd, void* buf, size_t n, off_t at);

namespace {

// The bytes of `fd` from `at` that may be read before the fault, or -1 when
// `fd` is not the faulty file.
long long readable_before_fault(int fd, off_t at) {
    const char* path = std::getenv("PONDREL_TEST_FAULTY_FILE");
    const char* fault = std::getenv("PONDREL_TEST_FAULT_AT");
    struct stat want, got;
    if (!path || !fault || ::stat(path, &want) != 0 || ::fstat(fd, &got) != 0) return -1;
    if (want.st_dev != got.st_dev || want.st_ino != got.st_ino) return -1;
    long long left = std::atoll(fault) - static_cast<long long>(at);
    return left > 0 ? left : 0;
}

// How much of `n` may be read, or 0 with errno set at the fault.
size_t clip(long long allowed, size_t n) {
    if (allowed == 0) errno = EIO;
    return static_cast<unsigned long long>(allowed) < n ? static_cast<size_t>(allowed) : n;
}

}  // namespace

extern "C" ssize_t __wrap_read(int fd, void* buf, size_t n) {
    long long allowed = readable_before_fault(fd, ::lseek(fd, 0, SEEK_CUR));
    if (allowed < 0 || n == 0) return __real_read(fd, buf, n);
    size_t part = clip(allowed, n);
    return part == 0 ? -1 : __real_read(fd, buf, part);
}

extern "C" ssize_t __wrap_pread(int fd, void* buf, size_t n, off_t at) {
    long long allowed = readable_before_fault(fd, at);
    if (allowed < 0 || n == 0) return __real_pread(fd, buf, n, at);
    size_t part = clip(allowed, n);
    return part == 0 ? -1 : __real_pread(fd, buf, part, at);
}
