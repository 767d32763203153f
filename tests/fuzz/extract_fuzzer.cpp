// Feeds arbitrary bytes to a whole run as the source archive. The first byte
// picks the options: bit 0 a translation table, bit 1 ignore_errors (which
// loads the table too, since it is the third argument).
// Each input runs in a fresh scratch directory inside a sentinel directory;
// anything that appears beside the scratch directory, or a changed input
// file, aborts, as does a descriptor left open by a run that ended normally.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "core/run_state.h"
#include "run/startup.h"

namespace {

constexpr int kFdLimit = 1024;

// Static and reset per input: the window is too big for the stack.
pondrel::Run g_run;
char g_sentinel[4096];
char g_source[4200];
char g_table[4200];
char g_scratch[4200];
bool g_open_at_start[kFdLimit];
int g_home = -1;        // libFuzzer's own directory, where relative paths resolve
int g_fd_scan_end = 0;  // descriptors below this are checked after each input
unsigned char g_table_bytes[256];
unsigned char g_read_back[1 << 20];

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "extract_fuzzer: %s\n", what);
    std::abort();
}

void write_whole(const char* path, const uint8_t* data, size_t size) {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) fail("cannot write an input file");
    while (size > 0) {
        ssize_t put = ::write(fd, data, size);
        if (put <= 0) fail("cannot write an input file");
        data += put;
        size -= static_cast<size_t>(put);
    }
    ::close(fd);
}

// The run must only read its source and table, never change them.
void check_unchanged(const char* path, const uint8_t* data, size_t size) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("an input file vanished");
    size_t got = 0;
    for (;;) {
        ssize_t n = ::read(fd, g_read_back + got, sizeof g_read_back - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    if (got != size || std::memcmp(g_read_back, data, size) != 0) fail("an input file was changed");
}

// Empties the directory `dir` (closed here) by names relative to it, so a
// tree deeper than a whole path may be long still goes.
bool empty_directory(int dir) {
    DIR* d = ::fdopendir(dir);
    if (!d) {
        ::close(dir);
        return false;
    }
    bool ok = true;
    while (const dirent* e = ::readdir(d)) {
        if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
        if (::unlinkat(dir, e->d_name, 0) == 0) continue;
        int sub = ::openat(dir, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ok = sub >= 0 && empty_directory(sub) && ::unlinkat(dir, e->d_name, AT_REMOVEDIR) == 0 && ok;
    }
    ::closedir(d);
    return ok;
}

bool remove_tree(const char* path) {
    int dir = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return dir >= 0 && empty_directory(dir) && ::rmdir(path) == 0;
}

// Only the two input files may sit in the sentinel once scratch is gone.
void check_sentinel() {
    DIR* dir = ::opendir(g_sentinel);
    if (!dir) fail("sentinel directory vanished");
    while (const dirent* e = ::readdir(dir)) {
        const char* n = e->d_name;
        if (!std::strcmp(n, ".") || !std::strcmp(n, "..") || !std::strcmp(n, "source") ||
            !std::strcmp(n, "table"))
            continue;
        std::fprintf(stderr, "extract_fuzzer: created outside the scratch directory: %s\n", n);
        std::abort();
    }
    ::closedir(dir);
}

// Closes what the run left open; a fatal stop leaves handles by design.
int close_leaked() {
    int leaked = 0;
    for (int fd = 0; fd < g_fd_scan_end; ++fd) {
        if (g_open_at_start[fd] || ::fcntl(fd, F_GETFD) < 0) continue;
        ::close(fd);
        ++leaked;
    }
    return leaked;
}

// Leaves /dev/shm or /tmp as it was when the fuzzing time is up.
void remove_sentinel() { remove_tree(g_sentinel); }

// Taken before every input: libFuzzer itself opens descriptors between runs
// (its symbolizer's pipes, for one), and those are not the run's to close.
void remember_open_fds() {
    int highest = 2;
    for (int fd = 0; fd < kFdLimit; ++fd) {
        g_open_at_start[fd] = ::fcntl(fd, F_GETFD) >= 0;
        if (g_open_at_start[fd]) highest = fd;
    }
    g_fd_scan_end = highest + 32 < kFdLimit ? highest + 32 : kFdLimit;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_home = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (g_home < 0) fail("cannot open the starting directory");
    const char* base = std::getenv("PONDREL_FUZZ_DIR");
    if (!base || !*base) base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::snprintf(g_sentinel, sizeof g_sentinel, "%s/pondrel-fuzz-XXXXXX", base);
    if (!::mkdtemp(g_sentinel)) fail("cannot make the sentinel directory");
    std::snprintf(g_source, sizeof g_source, "%s/source", g_sentinel);
    std::snprintf(g_table, sizeof g_table, "%s/table", g_sentinel);
    std::snprintf(g_scratch, sizeof g_scratch, "%s/scratch", g_sentinel);
    // A table that changes every byte, so translated data differs visibly.
    for (int i = 0; i < 256; ++i) g_table_bytes[i] = static_cast<unsigned char>(255 - i);
    write_whole(g_table, g_table_bytes, sizeof g_table_bytes);
    std::atexit(remove_sentinel);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > sizeof g_read_back) return -1;
    remember_open_fds();
    const bool with_table = data[0] & 1;
    const bool ignore_errors = data[0] & 2;
    write_whole(g_source, data + 1, size - 1);
    if (::mkdir(g_scratch, 0755) != 0 || ::chdir(g_scratch) != 0) fail("cannot enter scratch");

    char arg0[] = "pondrel";
    char arg3[] = "ignore";
    char* argv[5] = {arg0, g_source, nullptr, nullptr, nullptr};
    int argc = 2;
    if (with_table || ignore_errors) argv[argc++] = g_table;
    if (ignore_errors) argv[argc++] = arg3;

    g_run.~Run();
    new (&g_run) pondrel::Run();
    int code = pondrel::run_pondrel(argc, argv, g_run);

    if (::fchdir(g_home) != 0) fail("cannot leave scratch");
    int leaked = close_leaked();
    if (code == 0 && leaked > 0) fail("a run that ended normally left a descriptor open");
    if (code != 0 && code != 1 && code != 3) fail("unexpected exit code");
    if (!remove_tree(g_scratch)) fail("cannot remove the scratch tree");
    check_sentinel();
    check_unchanged(g_source, data + 1, size - 1);
    check_unchanged(g_table, g_table_bytes, sizeof g_table_bytes);
    return 0;
}
