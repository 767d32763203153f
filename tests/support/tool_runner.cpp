#include "support/tool_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testing_support {

const char* const kBanner =
    "Usage: pondrel Source_File [CodePage_Translator] [ignore_errors]\n"
    "Note: Starting pondrel... \n"
    "Note: Extractor extracts data without signitures cheking, 'as is' \n"
    "Note: Unlimited size file is supported \n"
    "Note: Broken files are supported \n"
    "Note: Verbose mode is default, if files names are total mess, you cpio data file is broken\n";

std::string opening(const std::string& source) {
    return std::string(kBanner) + "Note: Source file - " + source + " \nNote: Opened Handle 3 \n";
}

std::string plain_end(unsigned long largest, const Made& made) {
    return "Note: Max extracted File Size is " + std::to_string(largest) + " \n" + summary_line(made) +
           "Note: Exiting pondrel \n";
}

std::string trailer_end(unsigned long largest, const Made& made) {
    return "Creating directory: TRAILER!!! \n"
           "Note: TRAILER!!! signature found near the end of file\n"
           "Note: Extracting complite \n" +
           plain_end(largest, made);
}

namespace {

// The Windows run points these at the .exe and at Wine; unset, the native
// binary runs by itself.
const char* tool_binary() {
    const char* exe = std::getenv("PONDREL_TEST_EXE");
    return exe && *exe ? exe : PONDREL_BINARY;
}

const char* tool_wrapper() {
    const char* wrapper = std::getenv("PONDREL_TEST_WRAPPER");
    return wrapper && *wrapper ? wrapper : nullptr;
}

// Every line end of the Windows build must be CR LF, with no CR or LF alone;
// the tests then compare the LF form. File data (-O) may hold either alone.
std::string lf_line_ends(const std::string& raw, bool data_too = false) {
    std::string out;
    out.reserve(raw.size());
    bool reported = false;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') {
            out += '\n';
            ++i;
            continue;
        }
        if ((raw[i] == '\r' || raw[i] == '\n') && !reported && !data_too) {
            ADD_FAILURE() << "bare CR or LF at byte " << i << " of:\n" << raw;
            reported = true;
        }
        out += raw[i];
    }
    return out;
}

// The handle note holds the HANDLE's value, not descriptor 3: it must be a
// decimal number, and is then written as 3 so expected texts stay shared.
void normalise_handle_note(std::string& out) {
    const std::string note = "Note: Opened Handle ";
    size_t at = out.find(note);
    // Only the console's own line: a report on standard output quotes it too.
    while (at != std::string::npos && at > 0 && out[at - 1] != '\n') at = out.find(note, at + 1);
    if (at == std::string::npos) return;
    size_t first = at + note.size();
    size_t end = first;
    while (end < out.size() && out[end] >= '0' && out[end] <= '9') ++end;
    if (end == first || out.compare(end, 2, " \n") != 0) {
        ADD_FAILURE() << "handle note is not a decimal number: " << out.substr(at, 40);
        return;
    }
    out.replace(first, end - first, "3");
}

// Before the CR LF check, so a broken start is shown as Wine wrote it.
void show_wine_stderr(const std::vector<std::string>& args, const ToolResult& result) {
    if (result.err.empty() && result.status == 0) return;
    std::string line = "[pondrel.exe";
    for (const auto& a : args) line += " " + a;
    std::fprintf(stderr, "%s] status %d%s, stderr %zu bytes:\n", line.c_str(), result.status,
                 result.timed_out ? " (timed out)" : "", result.err.size());
    std::fwrite(result.err.data(), 1, result.err.size(), stderr);
    std::fputs("\n[end of stderr]\n", stderr);
}

}  // namespace

void exec_native_tool(const std::vector<std::string>& args, const std::string& cwd, int out_fd) {
    exec_native_tool_on(args, cwd, open("/dev/null", O_RDONLY), out_fd, open("/dev/null", O_WRONLY));
}

void exec_native_tool_on(const std::vector<std::string>& args, const std::string& cwd, int in_fd, int out_fd,
                         int err_fd) {
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char*> argv{const_cast<char*>(PONDREL_BINARY)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(PONDREL_BINARY, argv.data());
    _exit(127);
}

bool windows_mode() { return std::getenv("PONDREL_TEST_EXE") != nullptr; }

ScratchDir::ScratchDir() {
    std::string tmpl = (fs::temp_directory_path() / "pondrel-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // Tests may leave read-only directories behind; give access back first.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
}

namespace {

// How the child differs from a plain run of the tool.
struct ChildSetup {
    int stdin_fd = -1;               // the tool's standard input; -1 gives it /dev/null
    const char* binary = nullptr;    // null: the tool under test
    long file_size_limit = -1;       // bytes a file may grow to; -1: none
};

ToolResult spawn_tool(const std::vector<std::string>& args, const std::string& cwd, int timeout_seconds,
                      const ChildSetup& setup) {
    int stdin_fd = setup.stdin_fd;
    int out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        setsid();  // no controlling terminal: key waits return at once
        int in = stdin_fd >= 0 ? stdin_fd : open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // Only 0, 1 and 2 stay open, so the source opens as descriptor 3.
        for (int fd = 3; fd < 1024; ++fd) close(fd);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        if (setup.file_size_limit >= 0) {
            // Ignored, the signal stays ignored across exec: writes come up short instead.
            signal(SIGXFSZ, SIG_IGN);
            rlimit limit{static_cast<rlim_t>(setup.file_size_limit), static_cast<rlim_t>(setup.file_size_limit)};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
        }
        std::vector<char*> argv;
        if (tool_wrapper() && !setup.binary) argv.push_back(const_cast<char*>(tool_wrapper()));
        argv.push_back(const_cast<char*>(setup.binary ? setup.binary : tool_binary()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    ToolResult result;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    char buf[65536];
    // Both pipes are read as they fill, so neither can stall the tool.
    pollfd p[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* into[2] = {&result.out, &result.err};
    while (p[0].fd >= 0 || p[1].fd >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            kill(child, SIGKILL);
            break;
        }
        int ready = poll(p, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (p[i].fd < 0 || p[i].revents == 0) continue;
            ssize_t got = read(p[i].fd, buf, sizeof buf);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                p[i].fd = -1;
                continue;
            }
            into[i]->append(buf, static_cast<size_t>(got));
        }
    }
    close(out_pipe[0]);
    close(err_pipe[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

void normalise_windows_result(const std::vector<std::string>& args, ToolResult& result) {
    // Wine reports its own failures (server, prefix, loader) only on
    // stderr; ctest shows this only for a test that failed.
    show_wine_stderr(args, result);
    // With -O standard output is file data, raw bytes; the lines are on stderr.
    bool data_out = std::find(args.begin(), args.end(), "-O") != args.end() ||
                    std::find(args.begin(), args.end(), "--to-stdout") != args.end();
    result.out = lf_line_ends(result.out, data_out);
    normalise_handle_note(result.out);
    result.err = lf_line_ends(result.err);
    normalise_handle_note(result.err);
}

// Wine's own loader now and then aborts a process as it ends, whatever the
// program did: glibc's assertion in _dl_fini, exit status 127. Under load it
// also, about once in a few thousand starts, ends a process with status 1
// before the program runs: nothing made, not a byte on either stream, which
// pondrel itself never does (its opening lines come first, on one or the other).
bool wine_loader_failed(const ToolResult& result) {
    if (result.status == 127 && result.err.find("Inconsistency detected by ld.so") != std::string::npos) return true;
    return result.status == 1 && result.out.empty() && result.err.empty();
}

void give_access_back(const std::string& root) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
}

// A copy of `dir` beside it, or "" when it cannot be made (a FIFO in it, say).
std::string keep_copy_of(const std::string& dir) {
    std::string copy = dir + ".before";
    std::error_code ec;
    fs::copy(dir, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (!ec) return copy;
    fs::remove_all(copy, ec);
    return "";
}

bool put_back(const std::string& copy, const std::string& dir) {
    std::error_code ec;
    give_access_back(dir);
    for (const auto& entry : fs::directory_iterator(dir, ec)) fs::remove_all(entry.path(), ec);
    if (ec) return false;
    fs::copy(copy, dir, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    return !ec;
}

// Under Wine a run that Wine's loader failed is made once more, from the
// directory as it was before, so the suite checks pondrel.exe and not Wine.
// A run fed on standard input cannot be made again and is left as it came.
ToolResult run_tool_on(const std::vector<std::string>& args, const std::string& cwd, int timeout_seconds,
                       const ChildSetup& setup) {
    if (!windows_mode()) return spawn_tool(args, cwd, timeout_seconds, setup);
    std::string copy = setup.stdin_fd < 0 ? keep_copy_of(cwd) : "";
    ToolResult result = spawn_tool(args, cwd, timeout_seconds, setup);
    if (!copy.empty() && wine_loader_failed(result)) {
        show_wine_stderr(args, result);
        std::fputs("[Wine failed the run; it is made once more]\n", stderr);
        if (put_back(copy, cwd)) result = spawn_tool(args, cwd, timeout_seconds, setup);
    }
    if (!copy.empty()) {
        std::error_code ec;
        give_access_back(copy);
        fs::remove_all(copy, ec);
    }
    normalise_windows_result(args, result);
    return result;
}

}  // namespace

ToolResult run_tool(const std::vector<std::string>& args, const std::string& cwd, int timeout_seconds) {
    return run_tool_on(args, cwd, timeout_seconds, {});
}

ToolResult run_with_file_size_limit(long bytes, const std::vector<std::string>& args, const std::string& cwd) {
    ChildSetup setup;
    setup.file_size_limit = bytes;
    return run_tool_on(args, cwd, 120, setup);
}

ToolResult run_other_binary(const char* binary, const std::vector<std::string>& args, const std::string& cwd) {
    ChildSetup setup;
    setup.binary = binary;
    return run_tool_on(args, cwd, 120, setup);
}

namespace {

ToolResult run_fed_on(const std::vector<std::string>& args, const std::string& cwd, const std::string& input,
                      int timeout_seconds, ChildSetup setup) {
    int in_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // A separate writer, so a pipe fuller than its buffer cannot stall the reading of stdout.
    pid_t feeder = fork();
    if (feeder < 0) throw std::runtime_error("fork failed");
    if (feeder == 0) {
        close(in_pipe[0]);
        signal(SIGPIPE, SIG_DFL);
        size_t done = 0;
        while (done < input.size()) {
            ssize_t put = write(in_pipe[1], input.data() + done, input.size() - done);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) _exit(1);
            done += static_cast<size_t>(put);
        }
        _exit(0);
    }
    close(in_pipe[1]);
    setup.stdin_fd = in_pipe[0];
    ToolResult result = run_tool_on(args, cwd, timeout_seconds, setup);
    close(in_pipe[0]);
    kill(feeder, SIGKILL);  // the tool may have stopped before reading it all
    while (waitpid(feeder, nullptr, 0) < 0 && errno == EINTR) {
    }
    return result;
}

}  // namespace

ToolResult run_tool_fed(const std::vector<std::string>& args, const std::string& cwd, const std::string& input,
                        int timeout_seconds) {
    return run_fed_on(args, cwd, input, timeout_seconds, {});
}

ToolResult run_fed_with(const std::vector<std::string>& args, const std::string& cwd, const std::string& input,
                        long file_size_limit, const char* binary) {
    ChildSetup setup;
    setup.file_size_limit = file_size_limit;
    setup.binary = binary;
    return run_fed_on(args, cwd, input, 120, setup);
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

std::map<std::string, std::string> read_tree(const std::string& root) {
    std::map<std::string, std::string> tree;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        std::string rel = fs::relative(e.path(), root).string();
        tree[rel] = e.is_directory() && !e.is_symlink() ? "<dir>" : read_file(e.path().string());
    }
    return tree;
}

}  // namespace testing_support
