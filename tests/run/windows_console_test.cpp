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

#include "support/archive_builder.h"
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

// The .exe on a console of its own in `dir`, extracting `source`; the
// child's pid (negative when it could not start), `console` its terminal.
pid_t start_on_console(const std::string& dir, const char* source, int& console) {
    pid_t child = forkpty(&console, nullptr, nullptr, nullptr);
    if (child == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        const char* wrapper = std::getenv("PONDREL_TEST_WRAPPER");
        const char* exe = std::getenv("PONDREL_TEST_EXE");
        execl(wrapper, wrapper, exe, source, static_cast<char*>(nullptr));
        _exit(127);
    }
    return child;
}

}  // namespace

TEST(WindowsConsole, FatalStopWaitsForOneKeyAndDoesNotEchoIt) {
    if (!windows_mode() || !std::getenv("PONDREL_TEST_WRAPPER")) GTEST_SKIP() << "the .exe on Wine's console";
    ScratchDir dir;
    int console = -1;
    pid_t child = start_on_console(dir.path(), "missing.cpio", console);
    ASSERT_GE(child, 0);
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

// On the console the lines are wide text: a UTF-8 name shows as itself, and
// one that is no UTF-8 in the code page it was made in (1252 under the
// locale tests/windows/run_suite.sh gives Wine), as the file system shows it.
TEST(WindowsConsole, NamesAreShownAsMade) {
    if (!windows_mode() || !std::getenv("PONDREL_TEST_WRAPPER")) GTEST_SKIP() << "the .exe on Wine's console";
    ScratchDir dir;
    ArchiveBuilder a;
    a.file("F\xc5\x91tan\xc3\xbas\xc3\xadtv\xc3\xa1ny.crt", "1").file("caf\xe9", "2").trailer();
    write_file(dir / "in.cpio", a.bytes());
    int console = -1;
    pid_t child = start_on_console(dir.path(), "in.cpio", console);
    ASSERT_GE(child, 0);
    std::string seen;
    EXPECT_TRUE(read_until(console, seen, "Exiting pondrel", 60)) << seen;
    int status = exit_status_within(child, 20);
    if (status == -1) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    close(console);
    EXPECT_EQ(status, 0) << seen;
    EXPECT_NE(seen.find("Extracting: F\xc5\x91tan\xc3\xbas\xc3\xadtv\xc3\xa1ny.crt - 1+22 bytes"), std::string::npos)
        << seen;
    EXPECT_NE(seen.find("Extracting: caf\xc3\xa9 - 1+5 bytes"), std::string::npos) << seen;
}
