// The key waits, seen from a pseudo-terminal that is the tool's controlling
// terminal while its standard input is /dev/null.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/archive_builder.h"
#include "support/expected_lines.h"
#include "support/tool_runner.h"
#include "support/case_names.h"

using namespace testing_support;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

const char* const kExitExiting = "Note: Exiting pondrel \n";

// Long enough for a wrongly returning wait to show, short enough to stay cheap.
constexpr auto kBlockedFor = 200ms;
constexpr auto kDeadline = 10s;

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// How the tool is started: with a signal ignored, as nohup or a shell's
// background job starts it, and in a job of its own below a session leader,
// as a shell runs it, so that a stop really stops it.
struct StartAs {
    int ignored = 0;
    bool job = false;
    const char* output_file = nullptr;  // standard output goes here, not to the terminal
};

// In the session leader: runs the tool as the terminal's foreground job and
// ends as it ended.
[[noreturn]] void run_as_job(const std::vector<std::string>& args, const std::string& cwd, int terminal) {
    pid_t job = fork();
    if (job == 0) {
        setpgid(0, 0);
        exec_native_tool(args, cwd, terminal);
    }
    setpgid(job, job);
    signal(SIGTTOU, SIG_IGN);
    tcsetpgrp(terminal, job);
    int status = 0;
    while (waitpid(job, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) {
        signal(WTERMSIG(status), SIG_DFL);
        kill(getpid(), WTERMSIG(status));
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 125);
}

// The tool on a fresh pseudo-terminal. The test keeps the terminal's own end
// open too, so its settings can be read after the tool has gone.
class PtyTool {
public:
    PtyTool(const std::vector<std::string>& args, const std::string& cwd, StartAs how = {}) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        char name[128];
        if (ptsname_r(master_, name, sizeof name) != 0) return;
        terminal_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (terminal_ < 0) return;
        termios t{};
        tcgetattr(terminal_, &t);
        t.c_lflag |= ECHO | ICANON | ISIG;
        t.c_oflag &= ~static_cast<tcflag_t>(OPOST);  // lines arrive as written, no CR added
        tcsetattr(terminal_, TCSANOW, &t);
        tcgetattr(terminal_, &original);

        pid_ = fork();
        if (pid_ == 0) {
            setsid();
            if (ioctl(terminal_, TIOCSCTTY, 0) != 0) _exit(125);
            if (how.ignored) ::signal(how.ignored, SIG_IGN);
            int out = how.output_file ? open(how.output_file, O_WRONLY | O_CREAT | O_TRUNC, 0644) : terminal_;
            if (how.job) run_as_job(args, cwd, out);
            exec_native_tool(args, cwd, out);
        }
    }

    ~PtyTool() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (terminal_ >= 0) close(terminal_);
        if (master_ >= 0) close(master_);
    }

    bool started() const { return pid_ > 0 && terminal_ >= 0; }

    // Reads the terminal's output until it ends with `tail`.
    bool output_ends_with(const std::string& tail) {
        auto deadline = Clock::now() + kDeadline;
        while (!ends_with(out, tail)) {
            if (Clock::now() > deadline) return false;
            read_output(10);
        }
        return true;
    }

    // True once the tool has switched echo and line mode off for its wait.
    bool waiting_raw() {
        auto deadline = Clock::now() + kDeadline;
        for (;;) {
            termios t{};
            tcgetattr(terminal_, &t);
            if ((t.c_lflag & (ECHO | ICANON)) == 0) return true;
            if (Clock::now() > deadline) return false;
            read_output(5);
        }
    }

    // The wait must hold the tool until a key comes.
    bool still_waiting() {
        auto until = Clock::now() + kBlockedFor;
        while (Clock::now() < until) {
            read_output(10);
            if (reap(false)) return false;
        }
        return true;
    }

    void type(const std::string& bytes) { ASSERT_EQ(write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    void signal(int sig) { kill(pid_, sig); }
    // The terminal's foreground job, as a shell's `fg` and `kill %1` see it.
    void signal_job(int sig) { kill(-tcgetpgrp(master_), sig); }
    bool job_stopped() {
        auto deadline = Clock::now() + kDeadline;
        for (;;) {
            std::string stat = read_file("/proc/" + std::to_string(tcgetpgrp(master_)) + "/stat");
            size_t state = stat.rfind(')');
            if (state != std::string::npos && stat.compare(state, 3, ") T") == 0) return true;
            if (Clock::now() > deadline) return false;
            read_output(5);
        }
    }

    // True once the tool has given the terminal its own settings back.
    bool settings_restored() {
        auto deadline = Clock::now() + kDeadline;
        for (;;) {
            if (settings().c_lflag == original.c_lflag) return true;
            if (Clock::now() > deadline) return false;
            read_output(5);
        }
    }

    // Waits for the end and returns the raw wait status; -1 on timeout.
    int finish() {
        auto deadline = Clock::now() + kDeadline;
        while (!reap(false)) {
            if (Clock::now() > deadline) return -1;
            read_output(10);
        }
        while (read_output(0)) {
        }
        return status_;
    }

    termios settings() const {
        termios t{};
        tcgetattr(terminal_, &t);
        return t;
    }

    std::string out;
    termios original{};

private:
    bool read_output(int timeout_ms) {
        pollfd p{master_, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0 || !(p.revents & POLLIN)) return false;
        char buf[4096];
        ssize_t got = read(master_, buf, sizeof buf);
        if (got <= 0) return false;
        out.append(buf, static_cast<size_t>(got));
        return true;
    }

    bool reap(bool block) {
        if (exited_) return true;
        pid_t done = waitpid(pid_, &status_, block ? 0 : WNOHANG);
        exited_ = done == pid_;
        return exited_;
    }

    int master_ = -1;
    int terminal_ = -1;
    pid_t pid_ = -1;
    int status_ = 0;
    bool exited_ = false;
};

// Inputs every case can name; "@" stands for the input directory.
struct Inputs {
    ScratchDir dir;
    Inputs() {
        std::string table;
        for (int b = 0; b < 256; ++b) table += static_cast<char>(b);
        write_file(dir / "t256", table);
        write_file(dir / "t255", table.substr(0, 255));
        write_file(dir / "good.cpio", ArchiveBuilder().file("a", "A").trailer().bytes());
        write_file(dir / "old.cpio", old_ascii_entry("a", "A"));
        // A file named like the directory before it cannot be opened: a warning.
        write_file(dir / "clash.cpio", ArchiveBuilder().dir("q").file("q", "Q").file("b", "B").trailer().bytes());
        write_file(dir / "junk.cpio", std::string(200004, '\0') + ArchiveBuilder().file("a", "A").trailer().bytes());
        write_file(dir / "clash-old.cpio",
                   ArchiveBuilder().dir("q").file("q", "Q").raw(old_ascii_entry("a", "A")).bytes());
    }
    std::vector<std::string> expand(const std::vector<std::string>& args) const {
        std::vector<std::string> out;
        for (const auto& a : args) out.push_back(a[0] == '@' ? dir / a.substr(1) : a);
        return out;
    }
};

void expect_settings_restored(const PtyTool& tool) {
    termios now = tool.settings();
    EXPECT_EQ(now.c_lflag, tool.original.c_lflag);
    EXPECT_NE(now.c_lflag & ECHO, 0u);
    EXPECT_NE(now.c_lflag & ICANON, 0u);
}

struct WaitCase {
    const char* title;
    std::vector<std::string> args;
    std::vector<const char*> prompts;  // the prompt before each key wait, in order
    int status;
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.title; }

class KeyWaits : public ::testing::TestWithParam<WaitCase> {};

// Each wait blocks with echo off until one key is typed; nothing else waits.
TEST_P(KeyWaits, HoldTheToolUntilAKeyWithoutEcho) {
    const WaitCase& c = GetParam();
    Inputs inputs;
    ScratchDir out;
    PtyTool tool(inputs.expand(c.args), out.path());
    ASSERT_TRUE(tool.started());

    for (const char* prompt : c.prompts) {
        ASSERT_TRUE(tool.output_ends_with(prompt)) << tool.out;
        ASSERT_TRUE(tool.waiting_raw());
        EXPECT_TRUE(tool.still_waiting()) << "returned without a key after:\n" << tool.out;
        tool.type("#");
    }
    int status = tool.finish();

    ASSERT_NE(status, -1) << "still running after:\n" << tool.out;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.status);
    EXPECT_EQ(tool.out.find('#'), std::string::npos) << "the key was echoed:\n" << tool.out;
    expect_settings_restored(tool);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, KeyWaits,
    ::testing::Values(WaitCase{"NoArgumentsDoNotWait", {}, {}, 2},
                      WaitCase{"NormalEndDoesNotWait", {"@good.cpio"}, {}, 0},
                      WaitCase{"NoArchiveDoesNotWait", {"@t256"}, {}, 1},
                      WaitCase{"ShortTranslator", {"@good.cpio", "@t255"}, {kExitAction}, 255},
                      WaitCase{"MissingTranslator", {"@good.cpio", "@none"}, {kExitAction}, 255},
                      WaitCase{"MissingSource", {"@none.cpio"}, {kExitAction}, 1},
                      WaitCase{"FatalStop", {"@old.cpio"}, {kExitAction}, 1},
                      WaitCase{"Warning", {"@clash.cpio"}, {kContinueAction}, 3},
                      WaitCase{"TwoScanWarnings", {"@junk.cpio"}, {kContinueAction, kContinueAction}, 0},
                      // Quiet: the stretch's one block waits once.
                      WaitCase{"QuietScanWarnsOnce", {"-q", "@junk.cpio"}, {kContinueAction}, 0},
                      WaitCase{"WarningIgnored", {"@clash.cpio", "@t256", "x"}, {}, 3},
                      WaitCase{"WarningWithFourArguments", {"@clash.cpio", "@t256", "x", "y"}, {kContinueAction}, 3},
                      WaitCase{"WarningThenFatalStop", {"@clash-old.cpio"}, {kContinueAction, kExitAction}, 1},
                      // --no-wait: neither warnings nor the fatal stop wait.
                      WaitCase{"NoWaitNeverWaits", {"--no-wait", "@clash-old.cpio"}, {}, 1},
                      // Errors ignored still leave fatal stops waiting.
                      WaitCase{"FatalStopWithErrorsIgnored", {"@clash-old.cpio", "@t256", "x"}, {kExitAction}, 1}),
    [](const ::testing::TestParamInfo<WaitCase>& info) { return info.param.title; });

TEST(KeyWait, FatalStopPrintsEverythingBeforeWaiting) {
    Inputs inputs;
    ScratchDir out;
    std::string source = inputs.dir / "old.cpio";
    PtyTool tool({source}, out.path());
    ASSERT_TRUE(tool.started());

    ASSERT_TRUE(tool.output_ends_with(kExitAction)) << tool.out;
    ASSERT_TRUE(tool.waiting_raw());
    EXPECT_EQ(tool.out, opening(source) + "Error: 070707 format cpio data not supported\n" + stop_end({}));
    tool.type("#");
    ASSERT_NE(tool.finish(), -1);
}

// An arrow key arrives as ESC [ A: all of it answers one wait, none the next.
TEST(KeyWait, ArrowKeyIsOnePress) {
    Inputs inputs;
    ScratchDir out;
    PtyTool tool(inputs.expand({"@clash-old.cpio"}), out.path());
    ASSERT_TRUE(tool.started());

    ASSERT_TRUE(tool.output_ends_with(kContinueAction)) << tool.out;
    ASSERT_TRUE(tool.waiting_raw());
    tool.type("\x1b[A");
    ASSERT_TRUE(tool.output_ends_with(kExitAction)) << tool.out;
    ASSERT_TRUE(tool.waiting_raw());
    EXPECT_TRUE(tool.still_waiting()) << "the rest of the arrow key answered the second wait";
    tool.type("#");
    int status = tool.finish();

    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(tool.out.find("[A"), std::string::npos) << tool.out;
    expect_settings_restored(tool);
}

struct SignalCase {
    const char* title;
    const char* typed;  // sent through the terminal, or
    int sent;           // sent to the process
    int expected;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.title; }

class SignalDuringWait : public ::testing::TestWithParam<SignalCase> {};

// The run ends itself, as shells report a signal's end, and says so last.
TEST_P(SignalDuringWait, EndsTheToolAndRestoresTheTerminal) {
    const SignalCase& c = GetParam();
    Inputs inputs;
    ScratchDir out;
    PtyTool tool(inputs.expand({"@old.cpio"}), out.path());
    ASSERT_TRUE(tool.started());

    ASSERT_TRUE(tool.output_ends_with(kExitAction)) << tool.out;
    ASSERT_TRUE(tool.waiting_raw());
    if (c.typed) tool.type(c.typed);
    else tool.signal(c.sent);
    int status = tool.finish();

    ASSERT_NE(status, -1);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 128 + c.expected);
    std::string last = "Action: Press any key to exit... \nError: Stopped by signal " + std::to_string(c.expected) + " \n";
    EXPECT_TRUE(tool.out.size() >= last.size() && tool.out.compare(tool.out.size() - last.size(), last.size(), last) == 0)
        << tool.out;
    expect_settings_restored(tool);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalDuringWait,
                         ::testing::Values(SignalCase{"CtrlC", "\x03", 0, SIGINT},
                                           SignalCase{"Terminate", nullptr, SIGTERM, SIGTERM},
                                           SignalCase{"HangUp", nullptr, SIGHUP, SIGHUP}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) { return info.param.title; });

// One key, unechoed, ends the fatal stop's wait and the terminal is as it was.
void expect_key_ends_the_stop(PtyTool& tool) {
    tool.type("#");
    int status = tool.finish();
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(tool.out.find('#'), std::string::npos) << "the key was echoed:\n" << tool.out;
    expect_settings_restored(tool);
}

// nohup and background jobs start the tool with these ignored; a wait must
// not turn them back on.
class IgnoredAtStart : public ::testing::TestWithParam<SignalCase> {};

TEST_P(IgnoredAtStart, StaysIgnoredDuringAWait) {
    const SignalCase& c = GetParam();
    Inputs inputs;
    ScratchDir out;
    PtyTool tool(inputs.expand({"@old.cpio"}), out.path(), {c.expected, false});
    ASSERT_TRUE(tool.started());

    ASSERT_TRUE(tool.output_ends_with(kExitAction)) << tool.out;
    ASSERT_TRUE(tool.waiting_raw());
    if (c.typed) tool.type(c.typed);
    else tool.signal(c.sent);
    EXPECT_TRUE(tool.still_waiting()) << "the ignored signal ended the wait";
    expect_key_ends_the_stop(tool);
}

INSTANTIATE_TEST_SUITE_P(Signals, IgnoredAtStart,
                         ::testing::Values(SignalCase{"HangUp", nullptr, SIGHUP, SIGHUP},
                                           SignalCase{"CtrlC", "\x03", 0, SIGINT}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) { return info.param.title; });

// Ctrl-Z during a wait hands the shell its terminal as it was; `fg` brings
// the wait back without echo or line mode, and one key still ends it.
TEST(StopDuringWait, GivesTheTerminalBackAndContinueTakesTheWaitAgain) {
    Inputs inputs;
    ScratchDir out;
    PtyTool tool(inputs.expand({"@old.cpio"}), out.path(), {0, true});
    ASSERT_TRUE(tool.started());

    ASSERT_TRUE(tool.output_ends_with(kExitAction)) << tool.out;
    ASSERT_TRUE(tool.waiting_raw());
    tool.type("\x1a");
    ASSERT_TRUE(tool.job_stopped());
    EXPECT_TRUE(tool.settings_restored()) << "stopped with the wait's settings";
    tool.signal_job(SIGCONT);
    ASSERT_TRUE(tool.waiting_raw()) << "continued without the wait's settings";
    EXPECT_TRUE(tool.still_waiting());
    expect_key_ends_the_stop(tool);
}

// Where nobody could continue it (no shell above it) the stop is dropped,
// and the wait goes on with its settings.
TEST(StopDuringWait, InAnOrphanedGroupKeepsWaiting) {
    Inputs inputs;
    ScratchDir out;
    PtyTool tool(inputs.expand({"@old.cpio"}), out.path());
    ASSERT_TRUE(tool.started());

    ASSERT_TRUE(tool.output_ends_with(kExitAction)) << tool.out;
    ASSERT_TRUE(tool.waiting_raw());
    tool.signal(SIGTSTP);
    EXPECT_TRUE(tool.still_waiting());
    EXPECT_TRUE(tool.waiting_raw());
    expect_key_ends_the_stop(tool);
}

// `pondrel image > log` on a terminal: nobody sees the prompts, so nothing
// waits; the lines are all in the file.
class OutputToFile : public ::testing::TestWithParam<WaitCase> {};

TEST_P(OutputToFile, NeverWaits) {
    const WaitCase& c = GetParam();
    Inputs inputs;
    ScratchDir out;
    std::string log = inputs.dir / "log";
    PtyTool tool(inputs.expand(c.args), out.path(), {0, false, log.c_str()});
    ASSERT_TRUE(tool.started());

    int status = tool.finish();

    ASSERT_NE(status, -1) << "waited with its output in a file";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.status);
    std::string lines = read_file(log);
    EXPECT_TRUE(ends_with(lines, c.prompts.back())) << lines;
    EXPECT_EQ(tool.out, "");
    expect_settings_restored(tool);
}

INSTANTIATE_TEST_SUITE_P(Runs, OutputToFile,
                         ::testing::Values(WaitCase{"ShortTranslator", {"@good.cpio", "@t255"}, {kExitAction}, 255},
                                           WaitCase{"FatalStop", {"@old.cpio"}, {kExitAction}, 1},
                                           WaitCase{"Warnings", {"@junk.cpio"}, {kExitExiting}, 0},
                                           WaitCase{"WarningThenFatalStop", {"@clash-old.cpio"}, {kExitAction}, 1}),
                         [](const ::testing::TestParamInfo<WaitCase>& info) { return info.param.title; });

}  // namespace
