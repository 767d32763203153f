// The progress line of a long run, seen from a pseudo-terminal: shown on
// standard error only where no entry line goes to that terminal, erased
// before any other line and at the end, never in a file or a pipe; the lines,
// the tree and the exit status stay as a run without a terminal has them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "support/archive_builder.h"
#include "support/expected_lines.h"
#include "support/tool_runner.h"

using namespace testing_support;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kDeadline = 20s;
// Past the second a run waits before it shows the line, with room to spare.
constexpr auto kLong = 1500ms;
constexpr size_t kPiece = 2048;
constexpr auto kPause = 20ms;  // between pieces of a slow feed

enum class To { terminal, file, pipe };

// The tool with standard input a pipe the test writes, standard output and
// error each on the pseudo-terminal (its controlling terminal), a file or a
// pipe.
class FedOnTerminal {
public:
    FedOnTerminal(const std::vector<std::string>& args, const std::string& cwd, To out, To err,
                  const std::string& files) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        char name[128];
        if (ptsname_r(master_, name, sizeof name) != 0) return;
        int terminal = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios t{};
        tcgetattr(terminal, &t);
        t.c_oflag &= ~static_cast<tcflag_t>(OPOST);  // bytes arrive as written
        tcsetattr(terminal, TCSANOW, &t);
        int feed[2], err_pipe[2];
        if (terminal < 0 || pipe2(feed, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            setsid();
            ioctl(terminal, TIOCSCTTY, 0);
            auto target = [&](To to, const std::string& path) {
                if (to == To::terminal) return terminal;
                if (to == To::pipe) return err_pipe[1];
                return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            };
            exec_native_tool_on(args, cwd, feed[0], target(out, files + "/out"), target(err, files + "/err"));
        }
        close(terminal);
        close(feed[0]);
        close(err_pipe[1]);
        feed_ = feed[1];
        err_pipe_ = err_pipe[0];
        watched_[0] = master_;
        watched_[1] = err_pipe_;
        started_at = Clock::now();
    }

    ~FedOnTerminal() {
        end_feed();
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
        if (err_pipe_ >= 0) close(err_pipe_);
    }

    bool started() const { return pid_ > 0 && feed_ >= 0; }

    // Writes `bytes` a piece at a time, reading what the terminal shows
    // between pieces, until `enough` says so; then the rest at once.
    template <class Enough>
    void feed_slowly(const std::string& bytes, Enough enough) {
        size_t at = 0;
        while (at < bytes.size() && !enough(*this)) {
            size_t n = std::min(kPiece, bytes.size() - at);
            write_all(bytes.data() + at, n);
            at += n;
            auto until = Clock::now() + kPause;
            while (Clock::now() < until) drain(1);
        }
        write_all(bytes.data() + at, bytes.size() - at);
        end_feed();
    }

    void end_feed() {
        if (feed_ >= 0) close(feed_);
        feed_ = -1;
    }

    // Waits for the end and returns the exit status; -1 on timeout.
    int finish() {
        end_feed();
        auto deadline = Clock::now() + kDeadline;
        int status = 0;
        while (!exited_) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) exited_ = true;
            else if (Clock::now() > deadline) return -1;
            else drain(10);
        }
        while (drain(0)) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // True once the prompt is out and the tool reads the terminal without
    // line mode, as its key wait does.
    bool waits_for_key() {
        auto deadline = Clock::now() + kDeadline;
        while (Clock::now() < deadline) {
            termios t{};
            tcgetattr(master_, &t);
            if (tool_prompted() && (t.c_lflag & ICANON) == 0) return true;
            drain(10);
        }
        return false;
    }

    void type(const char* key) { ASSERT_EQ(write(master_, key, std::strlen(key)), ssize_t(std::strlen(key))); }

    bool drain(int timeout_ms) {
        pollfd p[2] = {{watched_[0], POLLIN, 0}, {watched_[1], POLLIN, 0}};
        if (poll(p, 2, timeout_ms) <= 0) return false;
        bool got_any = take(p[0], watched_[0], terminal);
        return take(p[1], watched_[1], err_pipe) || got_any;
    }

    std::string terminal;  // what the terminal shows, byte for byte
    std::string err_pipe;  // what came through standard error's pipe
    Clock::time_point started_at;

private:
    bool tool_prompted() const { return terminal.find(kContinueAction) != std::string::npos; }

    // What has ended is not asked again: poll passes over a negative one.
    static bool take(const pollfd& p, int& watched, std::string& into) {
        if (p.revents == 0) return false;
        char buf[4096];
        ssize_t got = read(p.fd, buf, sizeof buf);
        if (got <= 0) {
            watched = -1;
            return false;
        }
        into.append(buf, static_cast<size_t>(got));
        return true;
    }

    // Reads what the tool prints while its input is full, so neither waits
    // for the other; gives up at the deadline rather than hang.
    void write_all(const char* bytes, size_t n) {
        auto deadline = Clock::now() + kDeadline;
        while (n > 0 && Clock::now() < deadline) {
            pollfd p[3] = {{feed_, POLLOUT, 0}, {watched_[0], POLLIN, 0}, {watched_[1], POLLIN, 0}};
            if (poll(p, 3, 100) <= 0) continue;
            take(p[1], watched_[0], terminal);
            take(p[2], watched_[1], err_pipe);
            if (p[0].revents & (POLLERR | POLLHUP)) return;
            if (!(p[0].revents & POLLOUT)) continue;
            ssize_t put = write(feed_, bytes, std::min(n, kPiece));
            if (put <= 0) return;
            bytes += put;
            n -= static_cast<size_t>(put);
        }
    }

    int master_ = -1;
    int feed_ = -1;
    int err_pipe_ = -1;
    int watched_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool exited_ = false;
};

const char* const kErase = "\033[K";

bool shows_progress(const FedOnTerminal& tool) { return tool.terminal.find(kErase) != std::string::npos; }
bool ran_long(const FedOnTerminal& tool) { return Clock::now() - tool.started_at > kLong; }

// What the terminal shows with every drawing and erasing of the line taken
// out, which must be the lines alone. Each drawing must have the line's
// format and be followed by another or by its erasing, never by a line or
// the end.
std::string without_progress(const std::string& shown, const std::regex& format, int& drawn) {
    std::string lines;
    drawn = 0;
    size_t at = 0;
    for (;;) {
        size_t cr = shown.find('\r', at);
        lines += shown.substr(at, cr == std::string::npos ? std::string::npos : cr - at);
        if (cr == std::string::npos) return lines;
        size_t erase = shown.find(kErase, cr);
        EXPECT_NE(erase, std::string::npos) << "a carriage return outside the line";
        if (erase == std::string::npos) return lines;
        std::string text = shown.substr(cr + 1, erase - cr - 1);
        at = erase + std::strlen(kErase);
        if (text.empty()) continue;
        ++drawn;
        EXPECT_TRUE(std::regex_match(text, format)) << "drawn: [" << text << "]";
        EXPECT_TRUE(at < shown.size() && shown[at] == '\r') << "not erased before what follows: "
                                                            << shown.substr(at, 80);
    }
}

const std::regex kPipeLine(R"(  \d+(\.\d)? (B|KiB|MiB) read, \d+ entries, \d+(\.\d)? (B|KiB|MiB)/s)");
const std::regex kFileLine(
    R"(  \d+(\.\d)? (B|KiB|MiB) of \d+(\.\d)? (B|KiB|MiB), \d+ entries, \d+(\.\d)? (B|KiB|MiB)/s)");

// Enough small files that a slow feed outlasts the second many times over.
std::string many_files(int count) {
    ArchiveBuilder b;
    b.dir("d");
    for (int i = 0; i < count; ++i) b.file("d/f" + std::to_string(i), "data " + std::to_string(i) + "\n");
    return b.trailer().bytes();
}

struct ProgressCase {
    const char* title;
    std::vector<std::string> args;
    To out, err;
    bool shown;
    bool slow = true;  // fed slowly, so the run lasts over a second
};

void PrintTo(const ProgressCase& c, std::ostream* os) { *os << c.title; }

class ProgressLine : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(ProgressLine, ShownOnlyWhereNoLineGoesAndAlwaysErased) {
    const ProgressCase& c = GetParam();
    // A short run is over in a few milliseconds, far from the second.
    std::string archive = many_files(c.slow ? 6000 : 20);
    ScratchDir plain, out, files;
    ToolResult expected = run_tool_fed(c.args, plain.path(), archive);

    FedOnTerminal tool(c.args, out.path(), c.out, c.err, files.path());
    ASSERT_TRUE(tool.started());
    if (!c.slow) tool.feed_slowly(archive, [](const FedOnTerminal&) { return true; });
    else if (c.shown) tool.feed_slowly(archive, shows_progress);
    else tool.feed_slowly(archive, ran_long);
    bool lasted = ran_long(tool);
    int status = tool.finish();

    ASSERT_NE(status, -1) << "still running; the terminal shows:\n" << tool.terminal;
    EXPECT_EQ(status, expected.status);
    EXPECT_EQ(read_tree(out.path()), read_tree(plain.path()));
    if (c.slow && !c.shown) {
        EXPECT_TRUE(lasted) << "the run was not long enough to show anything";
    }
    auto taken = [&](To to, const std::string& name) {
        return to == To::file ? read_file(files / name) : to == To::pipe ? tool.err_pipe : std::string();
    };
    EXPECT_EQ(taken(c.out, "out"), c.out == To::terminal ? "" : expected.out);
    EXPECT_EQ(taken(c.err, "err"), c.err == To::terminal ? "" : expected.err);
    std::string lines;
    if (c.out == To::terminal) lines += expected.out;
    if (c.err == To::terminal) lines += expected.err;
    if (!c.shown) {
        EXPECT_EQ(tool.terminal, lines);
        return;
    }
    int drawn = 0;
    EXPECT_EQ(without_progress(tool.terminal, kPipeLine, drawn), lines);
    EXPECT_GT(drawn, 0) << tool.terminal;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ProgressLine,
    ::testing::Values(
        // Only the summary comes to the terminal, after the line is erased.
        ProgressCase{"QuietOnTerminal", {"-q", "-"}, To::terminal, To::terminal, true},
        ProgressCase{"QuietOnOneThread", {"--threads", "1", "-q", "-"}, To::terminal, To::terminal, true},
        ProgressCase{"LinesToFile", {"-"}, To::file, To::terminal, true},
        // -O: the lines go to standard error, with -q only the summary.
        ProgressCase{"QuietDataToFile", {"-O", "-q", "-"}, To::file, To::terminal, true},
        // The entry lines themselves show how far it came.
        ProgressCase{"LinesOnTerminal", {"-"}, To::terminal, To::terminal, false},
        ProgressCase{"ListingLinesOnError", {"-t", "-"}, To::file, To::terminal, false},
        ProgressCase{"DataOnTerminal", {"-O", "-q", "-"}, To::terminal, To::terminal, false},
        ProgressCase{"ErrorToFile", {"-q", "-"}, To::terminal, To::file, false},
        ProgressCase{"ErrorToPipe", {"-O", "-q", "-"}, To::file, To::pipe, false},
        ProgressCase{"TurnedOff", {"--no-progress", "-q", "-"}, To::terminal, To::terminal, false},
        ProgressCase{"ShortRun", {"-q", "-"}, To::terminal, To::terminal, false, false}),
    [](const ::testing::TestParamInfo<ProgressCase>& info) { return info.param.title; });

// A file source says how much of its size was read. The run is made long by
// the key wait of the warning after 100000 bytes of junk; the scan of the
// junk left brings the line, which the summary erases.
TEST(ProgressLine, FileSourceShowsItsSizeAfterAWait) {
    ScratchDir in, plain, out, files;
    ArchiveBuilder b;
    b.raw(std::string(150000, 'j'));
    for (int i = 0; i < 40; ++i) b.file(std::to_string(i) + ".txt", "x");
    std::string source = in / "image.cpio";
    write_file(source, b.trailer().bytes());
    std::vector<std::string> args{"-q", source};
    ToolResult expected = run_tool(args, plain.path());

    FedOnTerminal tool(args, out.path(), To::terminal, To::terminal, files.path());
    ASSERT_TRUE(tool.started());
    ASSERT_TRUE(tool.waits_for_key()) << tool.terminal;
    while (!ran_long(tool)) tool.drain(10);
    EXPECT_FALSE(shows_progress(tool)) << "drawn before any entry after the wait";
    tool.type("#");
    int status = tool.finish();

    ASSERT_NE(status, -1) << tool.terminal;
    EXPECT_EQ(status, expected.status);
    EXPECT_EQ(read_tree(out.path()), read_tree(plain.path()));
    int drawn = 0;
    EXPECT_EQ(without_progress(tool.terminal, kFileLine, drawn), expected.out);
    EXPECT_GT(drawn, 0) << tool.terminal;
}

}  // namespace
