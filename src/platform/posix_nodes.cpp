// What --preserve makes and gives back on POSIX: symbolic links, device
// nodes and FIFOs, owners, modes and times.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix_beneath.h"
#include "platform/posix_ids.h"

namespace pondrel::platform {

namespace {

constexpr uint32_t kTypeBits = 0170000;
constexpr uint32_t kSetIds = 06000;

char g_node_parent[PATH_MAX];

int start_descriptor(Handle start) { return start == kNoHandle ? AT_FDCWD : static_cast<int>(start); }

DirResult node_failed(int error) {
    bool blocks_all = error == EACCES || error == EROFS || error == ENOSPC || error == EDQUOT || error == EIO;
    return {DirStatus::failed, error, error == ENOENT, blocks_all};
}

// Runs `make(parent, last_part)` in the parent of `name`, opened beneath
// the start; what has the name already (but a directory) is replaced.
template <class Make>
DirResult make_node(Handle start, const char* name, Make make) {
    int dir = start_descriptor(start);
    size_t last = 0;
    int parent = open_parent_beneath(dir, name, g_node_parent, sizeof g_node_parent, last);
    if (parent < 0) return errno == EXDEV ? DirResult{DirStatus::escapes, 0, false, false} : node_failed(errno);
    int made = make(parent, name + last);
    if (made != 0 && errno == EEXIST && ::unlinkat(parent, name + last, 0) == 0) made = make(parent, name + last);
    int error = errno;
    DirResult result = node_failed(error);
    struct stat st;
    if (made == 0) result = {DirStatus::made, 0, false, false, {}};
    if (made == 0 && ::fstatat(parent, name + last, &st, AT_SYMLINK_NOFOLLOW) == 0) result.id = id_of(st);
    if (parent != dir) ::close(parent);
    return result;
}

// Only a superuser's files keep setuid and setgid: anyone else's would
// hand the archive's owner rights they never had here.
mode_t permitted_mode(const Attributes& a) {
    mode_t mode = a.mode & 07777;
    return a.owners ? mode : mode & ~static_cast<mode_t>(kSetIds);
}

// Giving back is done as far as it goes: an owner unknown here, or a file
// system without modes, still leaves the rest.
void as_far_as_it_goes(int) {}

void times_of(const Attributes& a, struct timespec (&t)[2]) {
    t[0].tv_sec = t[1].tv_sec = static_cast<time_t>(a.mtime);
    t[0].tv_nsec = t[1].tv_nsec = 0;
}

}  // namespace

bool is_superuser() { return ::geteuid() == 0; }

bool makes_symlinks() { return true; }

void follow_no_links() { refuse_links_beneath(); }

DirResult make_symlink(Handle start, const char* name, const char* text) {
    return make_node(start, name, [text](int parent, const char* part) { return ::symlinkat(text, parent, part); });
}

DirResult make_special(Handle start, const char* name, uint32_t mode, uint32_t rdev_major, uint32_t rdev_minor) {
    mode_t type = static_cast<mode_t>(mode & kTypeBits);
    dev_t device = makedev(rdev_major, rdev_minor);
    return make_node(start, name, [type, device](int parent, const char* part) {
        return ::mknodat(parent, part, type | 0600, type == S_IFIFO ? 0 : device);
    });
}

// A change of owner drops setuid and setgid, so the mode comes after it.
void restore_open_file(Handle h, const Attributes& a) {
    int fd = static_cast<int>(h);
    if (a.owners) as_far_as_it_goes(::fchown(fd, a.uid, a.gid));
    ::fchmod(fd, permitted_mode(a));
    struct timespec t[2];
    times_of(a, t);
    ::futimens(fd, t);
}

namespace {

// Unknown (the stat after making it failed): the name is all there is to go by.
bool is_same(const struct stat& st, const FileId& made) { return !made.known || same_id(id_of(st), made); }

// The mode of the very file `fd` holds (opened O_PATH, so not through a
// name): a link's target is never reached this way.
void set_mode_of(int fd, const struct stat& st, mode_t mode) {
    char path[40];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    if (::fchmodat(AT_FDCWD, path, mode, 0) == 0 || !S_ISDIR(st.st_mode)) return;
    // Without /proc a directory still opens through itself.
    int opened = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (opened < 0) return;
    ::fchmod(opened, mode);
    ::close(opened);
}

void set_times_of(int fd, int parent, const char* part, const Attributes& a) {
    struct timespec t[2];
    times_of(a, t);
    if (::utimensat(fd, "", t, AT_EMPTY_PATH) == 0) return;
    // Older kernels take no empty path here; the name was just seen to be ours.
    ::utimensat(parent, part, t, AT_SYMLINK_NOFOLLOW);
}

}  // namespace

// The name is opened once, its last part not followed, and everything is
// done through that descriptor: a name swapped for a link since it was made
// is left alone.
bool restore_named(Handle start, const char* name, const FileId& made, const Attributes& a) {
    int dir = start_descriptor(start);
    size_t last = 0;
    int parent = open_parent_beneath(dir, name, g_node_parent, sizeof g_node_parent, last);
    if (parent < 0) return false;
    const char* part = name + last;
    int fd = ::openat(parent, part, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    bool ours = fd >= 0 && ::fstat(fd, &st) == 0 && is_same(st, made);
    if (ours) {
        if (a.owners) as_far_as_it_goes(::fchownat(fd, "", a.uid, a.gid, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW));
        // Links have no mode of their own to give.
        if (!S_ISLNK(st.st_mode)) set_mode_of(fd, st, permitted_mode(a));
        set_times_of(fd, parent, part, a);
    }
    if (fd >= 0) ::close(fd);
    if (parent != dir) ::close(parent);
    return ours;
}

}  // namespace pondrel::platform
