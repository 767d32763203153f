// Names are resolved beneath the start directory: by openat2 with
// RESOLVE_BENEATH where the kernel has it, else by a walk of the components.
#include "platform/posix_beneath.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace pondrel::platform {

namespace {

constexpr int kMaxLinks = 40;  // as many as the kernel follows in one lookup

// The kernel answered ENOSYS once; it will again. Read by worker threads.
std::atomic<bool> g_no_openat2{false};
bool g_no_links = false;  // every link met counts as leading out

// What is still to be resolved, and what already was: real directories only,
// opened without following, so it can be walked again after a "..".
char g_pending[2 * PATH_MAX + 4];
char g_resolved[PATH_MAX];
size_t g_resolved_length = 0;
char g_link[PATH_MAX];
char g_part[NAME_MAX + 1];

int openat_retrying(int dir, const char* name, int flags, mode_t mode) {
    int fd;
    do fd = ::openat(dir, name, flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

int openat2_beneath(int dir, const char* path, int flags, mode_t mode) {
    open_how how{};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | (g_no_links ? RESOLVE_NO_SYMLINKS : 0);
    // EAGAIN: a rename elsewhere raced a ".." in the lookup; asking again is safe.
    for (int tries = 0;; ++tries) {
        long fd = ::syscall(SYS_openat2, dir, path, &how, sizeof how);
        if (fd >= 0) return static_cast<int>(fd);
        if (errno == EINTR || (errno == EAGAIN && tries < 16)) continue;
        if (errno == ELOOP && g_no_links) errno = EXDEV;
        return -1;
    }
}

int fail_with(int error) {
    errno = error;
    return -1;
}

// Puts `n` bytes of `text` before `rest`, which lies inside g_pending. A
// text ending in "/" before nothing must still name a directory.
bool put_in_front(const char* text, size_t n, const char* rest) {
    size_t rest_length = std::strlen(rest);
    const char* joint = rest_length > 0 ? "/" : (n > 0 && text[n - 1] == '/' ? "." : "");
    size_t joint_length = std::strlen(joint);
    if (n + joint_length + rest_length + 1 > sizeof g_pending) return false;
    std::memmove(g_pending + n + joint_length, rest, rest_length + 1);
    std::memcpy(g_pending, text, n);
    std::memcpy(g_pending + n, joint, joint_length);
    return true;
}

bool remember_resolved(const char* part, size_t n) {
    size_t sep = g_resolved_length > 0 ? 1 : 0;
    if (g_resolved_length + sep + n + 1 > sizeof g_resolved) return false;
    if (sep) g_resolved[g_resolved_length] = '/';
    std::memcpy(g_resolved + g_resolved_length + sep, part, n);
    g_resolved_length += sep + n;
    return true;
}

// Drops the last resolved part; what is left is walked again from the start.
bool climb(const char* rest) {
    size_t n = g_resolved_length;
    while (n > 0 && g_resolved[n - 1] != '/') --n;
    if (!put_in_front(g_resolved, n > 0 ? n - 1 : 0, rest)) return false;
    g_resolved_length = 0;
    return true;
}

// One walk: the directory the next part is looked up in, and how many links
// were followed on the way.
struct Walk {
    int start;
    int cur;
    int links = 0;

    void enter(int fd) {
        if (cur != start) ::close(cur);
        cur = fd;
    }
    int fail(int error) {
        enter(start);
        return fail_with(error);
    }
    int done(int fd) {
        enter(start);
        return fd;
    }
};

// Takes the next part of g_pending from `at` into g_part ("." for none);
// `next` is where the part after it begins.
bool take_part(const char*& at, const char*& next, size_t& length) {
    while (*at == '/') ++at;
    const char* end = at;
    while (*end != '\0' && *end != '/') ++end;
    next = end;
    while (*next == '/') ++next;
    length = static_cast<size_t>(end - at);
    if (length > NAME_MAX) return false;
    std::memcpy(g_part, length > 0 ? at : ".", length > 0 ? length : 1);
    g_part[length > 0 ? length : 1] = '\0';
    return true;
}

// The link that `g_part` turned out to be replaces it in what is pending.
int follow_link(Walk& w, const char* next, int open_error) {
    ssize_t got = ::readlinkat(w.cur, g_part, g_link, sizeof g_link);
    if (got < 0) return w.fail(open_error);  // not a link: the open's own answer
    if (g_no_links) return w.fail(EXDEV);
    if (++w.links > kMaxLinks) return w.fail(ELOOP);
    if (got == sizeof g_link) return w.fail(ENAMETOOLONG);
    // An absolute link leads out, whatever it names.
    if (g_link[0] == '/') return w.fail(EXDEV);
    if (!put_in_front(g_link, static_cast<size_t>(got), next)) return w.fail(ENAMETOOLONG);
    return 0;
}

bool is_link(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

void refuse_links_beneath() { g_no_links = true; }

int walk_beneath(int dir, const char* path, int flags, mode_t mode) {
    size_t n = std::strlen(path);
    if (n + 2 >= sizeof g_pending) return fail_with(ENAMETOOLONG);
    std::memcpy(g_pending, path, n + 1);
    // "a/" must be a directory: "a/." asks for that in the same walk.
    if (n > 0 && path[n - 1] == '/') std::memcpy(g_pending + n, ".", 2);
    g_resolved_length = 0;
    Walk w{dir, dir};
    const char* at = g_pending;
    for (;;) {
        const char* next;
        size_t length;
        if (!take_part(at, next, length)) return w.fail(ENAMETOOLONG);
        bool last = *next == '\0';
        if (!last && std::strcmp(g_part, ".") == 0) {
            at = next;
            continue;
        }
        if (std::strcmp(g_part, "..") == 0) {
            if (g_resolved_length == 0) return w.fail(EXDEV);
            if (!climb(next)) return w.fail(ENAMETOOLONG);
            w.enter(dir);
            at = g_pending;
            continue;
        }
        int fd = last ? openat_retrying(w.cur, g_part, flags | O_NOFOLLOW, mode)
                      : openat_retrying(w.cur, g_part, O_PATH | O_DIRECTORY | O_NOFOLLOW, 0);
        if (fd < 0 && (errno == ELOOP || errno == ENOTDIR)) {
            if (follow_link(w, next, errno) < 0) return -1;
            at = g_pending;
            continue;
        }
        if (fd < 0) return w.fail(errno);
        // O_PATH with O_NOFOLLOW opens a link itself rather than failing:
        // it is followed here as the kernel would follow it.
        if (last && (flags & O_PATH) && is_link(fd)) {
            ::close(fd);
            if (follow_link(w, next, ELOOP) < 0) return -1;
            at = g_pending;
            continue;
        }
        if (last) return w.done(fd);
        if (!remember_resolved(g_part, length)) {
            ::close(fd);
            return w.fail(ENAMETOOLONG);
        }
        w.enter(fd);
        at = next;
    }
}

int open_beneath(int dir, const char* path, int flags, mode_t mode) {
    // The empty part before a leading "/" names nothing beneath `dir`, just
    // as making a directory "" fails.
    if (path[0] == '/') return fail_with(ENOENT);
    if (!g_no_openat2.load(std::memory_order_relaxed)) {
        int fd = openat2_beneath(dir, path, flags, mode);
        if (fd >= 0 || errno != ENOSYS) return fd;
        g_no_openat2.store(true, std::memory_order_relaxed);
    }
    return walk_beneath(dir, path, flags, mode);
}

int open_beneath_alone(int dir, const char* path, int flags, mode_t mode) {
    if (path[0] == '/') return fail_with(ENOENT);
    if (g_no_openat2.load(std::memory_order_relaxed)) return fail_with(ENOSYS);
    return openat2_beneath(dir, path, flags, mode);
}

}  // namespace pondrel::platform
