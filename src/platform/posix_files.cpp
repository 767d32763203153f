// File and directory operations on POSIX descriptors.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix_beneath.h"
#include "platform/posix_close.h"
#include "platform/posix_ids.h"
#include "platform/posix_stop.h"

namespace pondrel::platform {

namespace {

int open_retrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do fd = ::open(path, flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Without a held descriptor the current directory stands in by name; the
// tool changes directory only before it holds one, so both name the same.
int start_fd(Handle start) { return start == kNoHandle ? AT_FDCWD : static_cast<int>(start); }

char g_parent[PATH_MAX];

char g_last[NAME_MAX + 1];

// The last part as it stands in its parent: a trailing "/" would make the
// kernel follow a link there.
const char* trimmed(const char* last) {
    size_t n = std::strlen(last);
    if (n == 0 || last[n - 1] != '/') return last;
    while (n > 0 && last[n - 1] == '/') --n;
    if (n > NAME_MAX) return last;
    std::memcpy(g_last, last, n);
    g_last[n] = '\0';
    return g_last;
}

// What has the name `last` in `parent`, a link itself not followed.
FileId id_in(int parent, const char* last) {
    struct stat st;
    return ::fstatat(parent, trimmed(last), &st, AT_SYMLINK_NOFOLLOW) == 0 ? id_of(st) : FileId{};
}

// A file in the way, a name too long or broken hurt this entry alone.
bool blocks_all(int error) {
    return error != ENOTDIR && error != EEXIST && error != ENAMETOOLONG && error != EINVAL && error != ENOENT &&
           error != ELOOP;
}

DirResult dir_failed(int error) { return {DirStatus::failed, error, error == ENOENT, blocks_all(error)}; }

// Whatever has the name already is accepted, as making it again would be,
// unless it is a link that leads out or a file in the way.
DirResult already_there(int start, int parent, const char* path, const char* last) {
    int fd = open_beneath(start, path, O_PATH | O_DIRECTORY);
    if (fd >= 0) ::close(fd);
    else if (errno == EXDEV) return {DirStatus::escapes, 0, false, false};
    else if (errno == ENOTDIR) return dir_failed(EEXIST);
    return {DirStatus::already_exists, 0, false, false, id_in(parent, last)};
}

// The directory holding the last part of `path`, opened beneath `dir`, so
// no link above that part can carry a name out; -1 with errno on failure.
// `last` is where the last part begins.
int open_parent(int dir, const char* path, char* parent_path, size_t room, size_t& last) {
    size_t end = std::strlen(path);
    while (end > 0 && path[end - 1] == '/') --end;
    last = end;
    while (last > 0 && path[last - 1] != '/') --last;
    if (last == 0) return dir;
    if (last > room) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(parent_path, path, last - 1);
    parent_path[last - 1] = '\0';
    return open_beneath(dir, parent_path, O_PATH | O_DIRECTORY);
}

char g_link_parent[PATH_MAX];

}  // namespace

Handle open_for_reading(const char* path, long* error) {
    int fd = open_retrying(path, O_RDONLY);
    if (fd < 0 && error) *error = errno;
    return fd < 0 ? kNoHandle : fd;
}

// Moved above the low numbers, so the source opened after it gets the
// number the handle note always printed.
Handle create_for_writing(const char* path) {
    int fd = open_retrying(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) return kNoHandle;
    int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 100);
    if (high < 0) return fd;
    ::close(fd);
    return high;
}

int open_parent_beneath(int dir, const char* path, char* parent_path, size_t room, size_t& last) {
    return open_parent(dir, path, parent_path, room, last);
}

Handle standard_input() { return STDIN_FILENO; }
Handle standard_output() { return STDOUT_FILENO; }

// Made a part at a time from the front, as mkdir -p makes it.
bool enter_directory(const char* path, long& error) {
    char part[PATH_MAX];
    size_t n = std::strlen(path);
    if (n >= sizeof part) {
        error = ENAMETOOLONG;
        return false;
    }
    for (size_t end = 1; end <= n; ++end) {
        if (end < n && path[end] != '/') continue;
        std::memcpy(part, path, end);
        part[end] = '\0';
        if (::mkdir(part, 0777) != 0 && errno != EEXIST) {
            error = errno;
            return false;
        }
    }
    if (::chdir(path) == 0) return true;
    error = errno;
    return false;
}

FileId identify(Handle h) {
    struct stat st;
    if (::fstat(static_cast<int>(h), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return id_of(st);
}

Handle hold_start_directory() {
    int fd = open_retrying(".", O_PATH | O_DIRECTORY);
    return fd < 0 ? kNoHandle : fd;
}

// O_NOFOLLOW with O_DIRECTORY refuses a link as not a directory (ENOTDIR).
bool enter_subdirectory(Handle start, const char* name, Handle& dir, long& error) {
    int at = start_fd(start);
    if (::mkdirat(at, name, 0777) != 0 && errno != EEXIST) {
        error = errno;
        return false;
    }
    int fd;
    do fd = ::openat(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error = errno;
        return false;
    }
    dir = fd;
    return true;
}

bool hold_subdirectory(Handle start, const char* name, Handle& dir, long& error) {
    return enter_subdirectory(start, name, dir, error);
}

TargetResult target_failed() {
    return {kNoHandle, errno == EXDEV ? TargetStatus::escapes : TargetStatus::failed, {}, errno};
}

namespace {

// What the name leads to, looked at through an O_PATH descriptor: nothing of
// the file itself is opened, so a FIFO's reader is not woken and no device
// driver is asked anything. Links are followed as an open would follow them.
bool look_at(int dir, const char* name, struct stat& st) {
    int fd = open_beneath(dir, name, O_PATH);
    if (fd < 0) return false;
    bool ok = ::fstat(fd, &st) == 0;
    ::close(fd);
    return ok;
}

unsigned g_temp_count = 0;

// A name of our own for a new entry beside others in a directory; the
// caller makes it exclusively and asks again while it is taken.
const char* next_temp_name() {
    static char temp[64];
    std::snprintf(temp, sizeof temp, ".pondrel-%ld-%u", static_cast<long>(::getpid()), g_temp_count++);
    return temp;
}

// Makes a temporary entry in `parent` by `make(name)` (-1 on failure, else 0
// or, when `gives_fd`, a descriptor) and renames it over `last`, so the name
// is never missing and the inode it held keeps its bytes under its other
// names. -1 on failure, with the temporary gone again.
template <class Make>
int make_and_rename(int parent, const char* last, bool gives_fd, Make make) {
    const char* temp = nullptr;
    int made = -1;
    for (int tries = 0; made < 0 && tries < 100; ++tries) {
        temp = next_temp_name();
        do made = make(temp);
        while (made < 0 && errno == EINTR);
        if (made < 0 && errno != EEXIST) return -1;
    }
    if (made >= 0 && ::renameat(parent, temp, parent, last) != 0) {
        int error = errno;
        if (gives_fd) ::close(made);
        ::unlinkat(parent, temp, 0);
        errno = error;
        return -1;
    }
    return made;
}

// A new empty file beside the name, renamed over it at once.
TargetResult replace_name(int dir, const char* name) {
    size_t last = 0;
    int parent = open_parent(dir, name, g_parent, sizeof g_parent, last);
    if (parent < 0) return target_failed();
    int fd = make_and_rename(parent, name + last, true, [parent](const char* temp) {
        return ::openat(parent, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
    });
    int error = errno;
    if (parent != dir) ::close(parent);
    return fd >= 0 ? TargetResult{fd, TargetStatus::opened} : TargetResult{kNoHandle, TargetStatus::failed, {}, error};
}

// Cuts the file the name was seen to hold; anything put there since is left
// alone.
TargetResult cut_in_place(int dir, const char* name, const struct stat& seen) {
    int fd = open_beneath(dir, name, O_WRONLY | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return target_failed();
    struct stat st;
    long error = 0;
    bool swapped = false;
    if (::fstat(fd, &st) != 0) error = errno;
    else if (!same_id(id_of(st), id_of(seen))) swapped = true;  // no call failed: no reason to give
    else if (st.st_size > 0 && ::ftruncate(fd, 0) != 0) error = errno;
    if (error != 0 || swapped) {
        ::close(fd);
        return {kNoHandle, TargetStatus::failed, {}, error};
    }
    // O_NONBLOCK stays: it does nothing to a regular file.
    return {fd, TargetStatus::opened};
}

// A link already there that leads to nothing yet: the open follows it and
// makes the file where it leads, still beneath the start.
TargetResult create_through_link(int dir, const char* name) {
    int fd = open_beneath(dir, name, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd < 0) return target_failed();
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return {kNoHandle, TargetStatus::not_a_file};
    }
    return {fd, TargetStatus::opened};
}

}  // namespace

Handle create_new_target(Handle start, const char* name) {
    int fd = open_beneath_alone(start_fd(start), name, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY, 0666);
    return fd < 0 ? kNoHandle : fd;
}

bool makes_files_on_threads() { return true; }

// Never by the whole path again: a directory on it may have been swapped
// for a link since, and the name it led to then is not ours to remove.
bool remove_made(Handle start, const char* name, const FileId& made, bool directory) {
    int dir = start_fd(start);
    size_t last = 0;
    int parent = open_parent(dir, name, g_parent, sizeof g_parent, last);
    if (parent < 0) return false;
    bool ours = same_id(id_in(parent, name + last), made);
    if (ours) ::unlinkat(parent, trimmed(name + last), directory ? AT_REMOVEDIR : 0);
    if (parent != dir) ::close(parent);
    return ours;
}

// A file made by this very open is new, empty and regular, and not the
// spared file: nothing to check. What is there already is looked at first.
TargetResult open_target(Handle start, const char* name, const FileId& spare) {
    int dir = start_fd(start);
    int fd = open_beneath(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY, 0666);
    if (fd >= 0) return {fd, TargetStatus::opened};
    if (errno != EEXIST) return target_failed();
    struct stat st;
    if (!look_at(dir, name, st)) return errno == ENOENT ? create_through_link(dir, name) : target_failed();
    if (!S_ISREG(st.st_mode)) return {kNoHandle, TargetStatus::not_a_file};
    if (same_id(id_of(st), spare)) return {kNoHandle, TargetStatus::is_spared};
    TargetResult opened = st.st_nlink > 1 ? replace_name(dir, name) : cut_in_place(dir, name, st);
    opened.previous = id_of(st);
    return opened;
}

bool close_target(Handle h, long* error) {
    if (close_target_descriptor(static_cast<int>(h)) == 0) return true;
    if (error) *error = errno;
    return false;
}

namespace {

// The copy half of link_or_copy, from `in`, already checked; the first
// failure's error in `error`.
bool copy_into(Handle start, int in, const char* name, long& error) {
    TargetResult out = open_target(start, name);
    bool ok = out.status == TargetStatus::opened;
    error = out.error;
    static unsigned char buffer[65536];
    while (ok) {
        ReadResult got = read_bytes(in, buffer, sizeof buffer);
        if (!got.ok) ok = false, error = got.error;
        else if (got.count == 0) break;
        else ok = write_bytes(out.handle, buffer, got.count, &error) == got.count;
    }
    long close_error = 0;
    if (out.status == TargetStatus::opened && !close_target(out.handle, &close_error) && ok) {
        ok = false;
        error = close_error;
    }
    return ok;
}

}  // namespace

LinkEnd copy_file(Handle start, const char* existing, const FileId& existing_id, const char* name, long* error) {
    long failure = 0;
    int in = open_beneath(start_fd(start), existing, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    LinkEnd end = LinkEnd::failed;
    struct stat st;
    if (in < 0 || ::fstat(in, &st) != 0) failure = errno;
    else if (existing_id.known && !same_id(id_of(st), existing_id)) end = LinkEnd::swapped;
    else if (copy_into(start, in, name, failure)) end = LinkEnd::linked;
    if (in >= 0) ::close(in);
    if (error) *error = failure;
    return end;
}

bool name_taken(Handle start, const char* name, int64_t& mtime) {
    int dir = start_fd(start);
    size_t last = 0;
    int parent = open_parent(dir, name, g_parent, sizeof g_parent, last);
    if (parent < 0) return false;
    struct stat st;
    bool taken = ::fstatat(parent, trimmed(name + last), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (taken) mtime = static_cast<int64_t>(st.st_mtime);
    if (parent != dir) ::close(parent);
    return taken;
}

bool same_file(Handle start, const char* a, const char* b) {
    struct stat sa, sb;
    int dir = start_fd(start);
    return look_at(dir, a, sa) && look_at(dir, b, sb) && same_id(id_of(sa), id_of(sb));
}

// Both names are reached through their parents opened beneath the start.
// The link is made under a temporary name and renamed over `name`, so a link
// that fails leaves `name` as it was, and one file's two spellings ("./a"
// and "a") are never taken for two files, one unlinked for the other.
LinkEnd link_or_copy(Handle start, const char* existing, const FileId& existing_id, const char* name, long* error) {
    if (same_file(start, existing, name)) return LinkEnd::same_file;
    int dir = start_fd(start);
    size_t from_last = 0, to_last = 0;
    int from = open_parent(dir, existing, g_parent, sizeof g_parent, from_last);
    int to = from < 0 ? -1 : open_parent(dir, name, g_link_parent, sizeof g_link_parent, to_last);
    bool swapped = false;
    // The new name is checked before it replaces anything: a file put in
    // place of the one the run made is never linked into the tree.
    bool linked = to >= 0 && make_and_rename(to, name + to_last, false, [&](const char* temp) {
                                 if (::linkat(from, existing + from_last, to, temp, 0) != 0) return -1;
                                 if (!existing_id.known || same_id(id_in(to, temp), existing_id)) return 0;
                                 ::unlinkat(to, temp, 0);
                                 swapped = true;
                                 errno = EXDEV;
                                 return -1;
                             }) == 0;
    if (to >= 0 && to != dir) ::close(to);
    if (from >= 0 && from != dir) ::close(from);
    if (linked) return LinkEnd::linked;
    if (swapped) return LinkEnd::swapped;
    return copy_file(start, existing, existing_id, name, error);
}

// What a read_some gives for a pipe that holds no more for now.
inline constexpr ssize_t kWouldWait = -2;

// Reads until `n` bytes are in, the end, or an error; `read_some(out, want,
// done)` makes one call of the underlying read, or says kWouldWait.
template <class ReadSome>
ReadResult read_fully(void* dst, uint32_t n, ReadSome read_some) {
    auto* out = static_cast<unsigned char*>(dst);
    uint32_t total = 0;
    while (total < n) {
        ssize_t got = read_some(out + total, n - total, total);
        if (got == kWouldWait) return {true, total, true};
        if (got < 0) {
            // A stop signal ends a wait on a pipe; the run then stops itself.
            if (errno == EINTR && stop_signal() == 0) continue;
            // Bytes that arrived before a fault are handed over; the next
            // read meets the fault again and reports it.
            return {total > 0, total, total > 0, errno};
        }
        if (got == 0) break;
        total += static_cast<uint32_t>(got);
    }
    return {true, total};
}

ReadResult read_bytes(Handle h, void* dst, uint32_t n) {
    return read_fully(dst, n, [h](unsigned char* out, uint32_t want, uint32_t) {
        return ::read(static_cast<int>(h), out, want);
    });
}

// A read would not wait: bytes, the end or an error are there.
bool readable_now(int fd) {
    pollfd p{fd, POLLIN, 0};
    int ready;
    while ((ready = ::poll(&p, 1, 0)) < 0 && errno == EINTR) {
    }
    return ready != 0;
}

ReadResult read_available(Handle h, void* dst, uint32_t n, bool wait) {
    int fd = static_cast<int>(h);
    return read_fully(dst, n, [fd, wait](unsigned char* out, uint32_t want, uint32_t done) -> ssize_t {
        bool may_block = done == 0 && wait;
        if (!may_block && !readable_now(fd)) return kWouldWait;
        // A wait for the pipe's next bytes ends at a stop signal too.
        if (may_block && !wait_readable_unless_stopped(fd)) {
            errno = EINTR;
            return -1;
        }
        return ::read(fd, out, want);
    });
}

ReadResult read_bytes_at(Handle h, void* dst, uint32_t n, uint64_t offset) {
    return read_fully(dst, n, [h, offset](unsigned char* out, uint32_t want, uint32_t done) {
        return ::pread(static_cast<int>(h), out, want, static_cast<off_t>(offset + done));
    });
}

uint32_t write_bytes(Handle h, const void* src, uint32_t n, long* error) {
    const auto* in = static_cast<const unsigned char*>(src);
    uint32_t total = 0;
    while (total < n) {
        ssize_t put = ::write(static_cast<int>(h), in + total, n - total);
        if (put < 0) {
            if (errno == EINTR) continue;
            if (error) *error = errno;
            break;
        }
        if (put == 0) break;
        total += static_cast<uint32_t>(put);
    }
    return total;
}

void close_handle(Handle h) { ::close(static_cast<int>(h)); }

// strerror is read on the one thread that prints, at once.
void describe_error(long error, char* out, size_t room) {
    if (room == 0) return;
    std::snprintf(out, room, "%s", std::strerror(static_cast<int>(error)));
}

// The parent is opened beneath the start, so no link above the new
// directory can carry it out; the last part itself is never followed.
DirResult make_directory(Handle start, const char* path) {
    int dir = start_fd(start);
    size_t last = 0;
    int parent = open_parent(dir, path, g_parent, sizeof g_parent, last);
    if (parent < 0) return errno == EXDEV ? DirResult{DirStatus::escapes, 0, false, false} : dir_failed(errno);
    int made = ::mkdirat(parent, path + last, 0777);
    int error = errno;
    DirResult result = dir_failed(error);
    if (made == 0) result = {DirStatus::made, 0, false, false, id_in(parent, path + last)};
    else if (error == EEXIST) result = already_there(dir, parent, path, path + last);
    if (parent != dir) ::close(parent);
    return result;
}

}  // namespace pondrel::platform
