// The key wait of the Windows build on a real console: Wine gives the .exe
// one on a pseudo-terminal, whose keys reach ReadConsoleInputA.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "support/tool_runner.h"

using namespace testing_support;

namespace {

// Reads what the console shows until `want` appears or `seconds` pass.
bool read_until(int fd, std::string& seen, const std::string& want, int seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (seen.find(want) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[4096];
        ssize_t got = read(fd, buf, sizeof buf);
        if (got <= 0) return false;
        seen.append(buf, static_cast<size_t>(got));
    }
    return true;
}

// Waits up to `seconds` for the child; -1 when it is still running.
int exit_status_within(pid_t child, int seconds) {
    for (int i = 0; i < seconds * 10; ++i) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
        usleep(100000);
    }
    return -1;
}

}  // namespace

TEST(WindowsConsole, FatalStopWaitsForOneKeyAndDoesNotEchoIt) {
    if (!windows_mode() || !std::getenv("PONDREL_TEST_WRAPPER")) GTEST_SKIP() << "the .exe on Wine's console";
    ScratchDir dir;
    int console = -1;
    pid_t child = forkpty(&console, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (chdir(dir.path().c_str()) != 0) _exit(126);
        const char* wrapper = std::getenv("PONDREL_TEST_WRAPPER");
        const char* exe = std::getenv("PONDREL_TEST_EXE");
        execl(wrapper, wrapper, exe, "missing.cpio", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string seen;
    bool prompted = read_until(console, seen, "Press any key to exit...", 60);
    EXPECT_TRUE(prompted) << seen;
    // A run that did not wait would have ended by now.
    EXPECT_EQ(exit_status_within(child, 2), -1) << seen;
    ASSERT_EQ(write(console, "q", 1), 1);
    int status = exit_status_within(child, 20);
    if (status == -1) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    EXPECT_EQ(status, 1) << seen;
    std::string after_prompt = seen.substr(seen.find("Press any key to exit...") + 24);
    read_until(console, after_prompt, "\x01", 1);  // whatever arrived after the key
    EXPECT_EQ(after_prompt.find('q'), std::string::npos) << after_prompt;
    close(console);
}
