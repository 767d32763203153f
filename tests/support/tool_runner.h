#pragma once
// Runs the real binary the way a script would: its own session, no terminal,
// standard input from /dev/null, in a scratch directory.
#include <map>
#include <string>
#include <vector>

#include "support/expected_lines.h"

namespace testing_support {

struct ToolResult {
    std::string out;  // everything written to stdout, byte for byte
    std::string err;  // everything written to stderr
    int status = -1;  // exit status 0-255, or -1 when killed
    bool timed_out = false;
};

// A fresh empty directory, removed with everything in it at scope end.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// With PONDREL_TEST_EXE set (and PONDREL_TEST_WRAPPER, e.g. Wine) the
// Windows .exe runs instead; `out` then holds its lines with LF ends and the
// handle note reading 3, once the CR LF ends and the number were checked.
ToolResult run_tool(const std::vector<std::string>& args, const std::string& cwd, int timeout_seconds = 120);
// As run_tool, but standard input is a pipe that carries `input` and then
// ends, so "/dev/stdin" as the source reads a pipe.
ToolResult run_tool_fed(const std::vector<std::string>& args, const std::string& cwd, const std::string& input,
                        int timeout_seconds = 120);
// As run_tool_fed, with files limited to `file_size_limit` bytes (-1: no
// limit), running `binary` (null: the tool under test).
ToolResult run_fed_with(const std::vector<std::string>& args, const std::string& cwd, const std::string& input,
                        long file_size_limit, const char* binary);
// In a forked child: the native binary with standard input from /dev/null,
// standard output on `out_fd`, standard error gone, in `cwd`. The caller has
// set up the session and terminal it needs.
[[noreturn]] void exec_native_tool(const std::vector<std::string>& args, const std::string& cwd, int out_fd);
// The same with standard input and error on `in_fd` and `err_fd`.
[[noreturn]] void exec_native_tool_on(const std::vector<std::string>& args, const std::string& cwd, int in_fd,
                                      int out_fd, int err_fd);
// As run_tool, with files limited to `bytes`: a write past it comes up short.
ToolResult run_with_file_size_limit(long bytes, const std::vector<std::string>& args, const std::string& cwd);
// As run_tool, but runs `binary`, a native build of the tool made for a test.
ToolResult run_other_binary(const char* binary, const std::vector<std::string>& args, const std::string& cwd);
// True when the tests run the Windows build.
bool windows_mode();

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);

// Every path under `root` (relative, sorted) mapped to "<dir>" for a
// directory or the file's bytes.
std::map<std::string, std::string> read_tree(const std::string& root);

// The six lines every run begins with.
extern const char* const kBanner;
// Banner plus the source notes for `source` opened as descriptor 3.
std::string opening(const std::string& source);
// Trailer notes and the closing lines of a normal end, summary included.
std::string trailer_end(unsigned long largest, const Made& made);
std::string plain_end(unsigned long largest, const Made& made);

}  // namespace testing_support
