// Copies from the source to a target inside the kernel: splice through a pipe
// from any offset, copy_file_range where both offsets are page-aligned.
#include <cerrno>
#include <fcntl.h>
#include <pthread.h>
#include <sys/types.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/platform.h"

namespace pondrel::platform {

namespace {

constexpr int kPipeBytes = 1 << 20;
constexpr uint64_t kPage = 4096;

// What the kernel says when it cannot copy between these two at all, as
// opposed to a fault that reading or writing would meet too.
bool kernel_declines(int error) {
    return error == EINVAL || error == ESPIPE || error == EXDEV || error == ENOSYS ||
           error == EOPNOTSUPP || error == EBADF || error == ETXTBSY || error == EPERM;
}

CopyResult stopped(uint64_t moved, int error) {
    return {moved, moved == 0 && kernel_declines(error) ? CopyEnd::declined : CopyEnd::failed, error};
}

bool open_pipe(KernelPipe& pipe) {
    if (pipe.read_end != kNoHandle) return true;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    // A bigger pipe means fewer calls; where the limit is lower the default serves.
    ::fcntl(ends[1], F_SETPIPE_SZ, kPipeBytes);
    int size = ::fcntl(ends[1], F_GETPIPE_SZ);
    pipe = {ends[0], ends[1], static_cast<uint32_t>(size > 0 ? size : 65536)};
    return true;
}

// Empties the pipe into the target; false leaves bytes in it.
bool drain(KernelPipe& pipe, int target, loff_t& to, size_t n, int& error) {
    while (n > 0) {
        ssize_t put = ::splice(static_cast<int>(pipe.read_end), nullptr, target, &to, n, SPLICE_F_MOVE);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            error = put < 0 ? errno : EIO;
            return false;
        }
        n -= static_cast<size_t>(put);
    }
    return true;
}

CopyResult by_splice(KernelPipe& pipe, int source, loff_t from, int target, loff_t to, uint64_t n) {
    if (!open_pipe(pipe)) return {0, CopyEnd::declined};
    uint64_t moved = 0;
    while (moved < n) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(n - moved, pipe.size));
        ssize_t got = ::splice(source, &from, static_cast<int>(pipe.write_end), nullptr, want,
                               SPLICE_F_MOVE | SPLICE_F_MORE);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return stopped(moved, errno);
        if (got == 0) return {moved, CopyEnd::source_ended};
        int error = 0;
        loff_t at = to;
        if (!drain(pipe, target, to, static_cast<size_t>(got), error)) {
            // What is left in the pipe must not reach the next target.
            close_pipe(pipe);
            return stopped(moved + static_cast<uint64_t>(to - at), error);
        }
        moved += static_cast<uint64_t>(got);
    }
    return {moved, CopyEnd::done};
}

CopyResult by_copy_file_range(int source, loff_t from, int target, loff_t to, uint64_t n) {
    uint64_t moved = 0;
    while (moved < n) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(n - moved, 1u << 30));
        ssize_t got = ::copy_file_range(source, &from, target, &to, want, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return stopped(moved, errno);
        if (got == 0) return {moved, CopyEnd::source_ended};
        moved += static_cast<uint64_t>(got);
    }
    return {moved, CopyEnd::done};
}

// Threads kept for the rest of the process, each made at its first job and
// serving one job at a time: starting a thread per job cost more than the
// job on half a megabyte.
struct Worker {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
    void (*job)(void*) = nullptr;  // set while a job waits or runs
    void* arg = nullptr;
    bool started = false;
    bool failed = false;  // no thread could be made: its jobs run on the caller's
} g_workers[kMaxCopyThreads];

void* serve(void* arg) {
    Worker& w = *static_cast<Worker*>(arg);
    pthread_mutex_lock(&w.lock);
    for (;;) {
        while (!w.job) pthread_cond_wait(&w.changed, &w.lock);
        void (*job)(void*) = w.job;
        void* job_arg = w.arg;
        pthread_mutex_unlock(&w.lock);
        job(job_arg);
        pthread_mutex_lock(&w.lock);
        w.job = nullptr;
        pthread_cond_broadcast(&w.changed);
    }
}

void start_on(Worker& w, void (*job)(void*), void* arg) {
    pthread_mutex_lock(&w.lock);
    if (!w.started && !w.failed) {
        pthread_t thread;
        SignalsKeptFromNewThreads kept;
        w.started = ::pthread_create(&thread, nullptr, serve, &w) == 0;
        w.failed = !w.started;
        if (w.started) ::pthread_detach(thread);
    }
    if (w.failed) {
        pthread_mutex_unlock(&w.lock);
        job(arg);
        return;
    }
    w.job = job;
    w.arg = arg;
    pthread_cond_broadcast(&w.changed);
    pthread_mutex_unlock(&w.lock);
}

void wait_on(Worker& w) {
    pthread_mutex_lock(&w.lock);
    while (w.job) pthread_cond_wait(&w.changed, &w.lock);
    pthread_mutex_unlock(&w.lock);
}

}  // namespace

// Page-aligned on both sides, copy_file_range can share blocks; anywhere
// else splice moves source pages without the page-cache copy it would make.
CopyResult copy_range(KernelPipe& pipe, Handle source, uint64_t from, Handle target, uint64_t to, uint64_t n) {
    int in = static_cast<int>(source), out = static_cast<int>(target);
    auto at = [](uint64_t v) { return static_cast<loff_t>(v); };
    bool aligned = from % kPage == 0 && to % kPage == 0;
    CopyResult first = aligned ? by_copy_file_range(in, at(from), out, at(to), n)
                               : by_splice(pipe, in, at(from), out, at(to), n);
    if (first.end != CopyEnd::declined) return first;
    return aligned ? by_splice(pipe, in, at(from), out, at(to), n)
                   : by_copy_file_range(in, at(from), out, at(to), n);
}

void close_pipe(KernelPipe& pipe) {
    if (pipe.read_end == kNoHandle) return;
    ::close(static_cast<int>(pipe.read_end));
    ::close(static_cast<int>(pipe.write_end));
    pipe = {};
}

int64_t file_position(Handle h) {
    off_t at = ::lseek(static_cast<int>(h), 0, SEEK_CUR);
    return at < 0 ? kNoPosition : at;
}

int64_t file_size(Handle h) {
    struct stat st;
    if (::fstat(static_cast<int>(h), &st) != 0 || !S_ISREG(st.st_mode)) return kNoPosition;
    return st.st_size;
}

int64_t regular_file_size(Handle h) { return file_size(h); }

bool set_file_position(Handle h, uint64_t at) {
    return ::lseek(static_cast<int>(h), static_cast<off_t>(at), SEEK_SET) >= 0;
}

void cut_file(Handle h, uint64_t size) {
    while (::ftruncate(static_cast<int>(h), static_cast<off_t>(size)) != 0 && errno == EINTR) {
    }
}

uint32_t copy_threads() {
    long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
    return static_cast<uint32_t>(std::clamp<long>(cores, 1, kMaxCopyThreads));
}

// Worker 0 is start_beside's; run_together uses the others, so a job started
// beside may itself run jobs together.
void run_together(void (*job)(void*), void* const* args, uint32_t count) {
    count = std::min(count, kMaxCopyThreads);
    for (uint32_t i = 1; i < count; ++i) start_on(g_workers[i], job, args[i]);
    if (count > 0) job(args[0]);
    for (uint32_t i = 1; i < count; ++i) wait_on(g_workers[i]);
}

void start_beside(void (*job)(void*), void* arg) { start_on(g_workers[0], job, arg); }

void wait_beside() { wait_on(g_workers[0]); }

}  // namespace pondrel::platform
