#pragma once
// Runs the peer tools (cpio, bsdtar, gzip) through the shell, to make
// archives and to take what they print as the expected output.
#include <string>

namespace testing_support {

// `s` in single quotes, for names without a quote of their own.
std::string sh_quoted(const std::string& s);
// Standard output of a shell command; a failed test when it cannot run or
// ends with another status than 0.
std::string shell_output(const std::string& command);
// Whether `tool` is on the PATH.
bool have(const char* tool);

// TZ=UTC for this process and the tools it starts, while it lasts, so times
// print alike whatever zone the machine is in.
class UtcZone {
public:
    UtcZone();
    ~UtcZone();
    UtcZone(const UtcZone&) = delete;
    UtcZone& operator=(const UtcZone&) = delete;

private:
    bool had_ = false;
    std::string before_;
};

}  // namespace testing_support
