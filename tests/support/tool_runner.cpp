#include "support/tool_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

std::string plain_end(unsigned long largest) {
    return "Note: Max extracted File Size is " + std::to_string(largest) + " \nNote: Exiting pondrel \n";
}

std::string trailer_end(unsigned long largest) {
    return "Creating directory: TRAILER!!! \n"
           "Note: TRAILER!!! signature found near the end of file\n"
           "Note: Extracting complite \n" +
           plain_end(largest);
}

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

ToolResult run_tool(const std::vector<std::string>& args, const std::string& cwd, int timeout_seconds) {
    int out_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        setsid();  // no controlling terminal: key waits return at once
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(out_pipe[1], 1);
        int err = open("/dev/null", O_WRONLY);
        dup2(err, 2);
        // Only 0, 1 and 2 stay open, so the source opens as descriptor 3.
        for (int fd = 3; fd < 1024; ++fd) close(fd);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(PONDREL_BINARY));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(PONDREL_BINARY, argv.data());
        _exit(127);
    }
    close(out_pipe[1]);
    ToolResult result;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    char buf[65536];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            kill(child, SIGKILL);
            break;
        }
        pollfd p{out_pipe[0], POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        ssize_t got = read(out_pipe[0], buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        result.out.append(buf, static_cast<size_t>(got));
    }
    close(out_pipe[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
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
