// Standard output and the key wait on a POSIX terminal.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix_stop.h"

namespace pondrel::platform {

namespace {

// A reader closed its end: the run goes on silently there.
bool g_output_gone[2] = {false, false};

int descriptor(Stream stream) { return stream == Stream::out ? STDOUT_FILENO : STDERR_FILENO; }

// A non-blocking output that is full: wait until it takes more.
void wait_until_writable(int fd) {
    pollfd p{fd, POLLOUT, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
}

}  // namespace

void prepare_output() { ::signal(SIGPIPE, SIG_IGN); }

namespace {

std::atomic<int> g_stop_signal{0};
pthread_t g_main_thread;
int g_wake[2] = {-1, -1};
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Only the main thread acts on a stop, so it is the one whose blocking call
// must come back: a signal landing on another thread is passed on to it.
void note_stop_signal(int sig) {
    int saved_errno = errno;
    int none = 0;
    if (g_stop_signal.compare_exchange_strong(none, sig) && g_wake[1] >= 0) {
        char byte = 1;
        // Only the first signal writes, so the pipe is never full; there is
        // nothing a handler could do about a failure anyway.
        if (::write(g_wake[1], &byte, 1) < 0) {
        }
    }
    if (!pthread_equal(pthread_self(), g_main_thread)) pthread_kill(g_main_thread, sig);
    errno = saved_errno;
}

// Kept above the low numbers, so the source still opens as the descriptor
// it always did (its number is printed).
void make_wake_pipe() {
    int made[2];
    if (::pipe2(made, O_CLOEXEC | O_NONBLOCK) != 0) return;
    for (int i = 0; i < 2; ++i) {
        g_wake[i] = ::fcntl(made[i], F_DUPFD_CLOEXEC, 64);
        ::close(made[i]);
    }
    if (g_wake[0] >= 0 && g_wake[1] >= 0) return;
    for (int& fd : g_wake) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
}

}  // namespace

void catch_stop_signals() {
    g_main_thread = pthread_self();
    if (g_wake[0] < 0) make_wake_pipe();
    for (int sig : kStopSignals) {
        struct sigaction old {};
        sigaction(sig, nullptr, &old);
        if (old.sa_handler == SIG_IGN) continue;  // nohup and background jobs keep it so
        struct sigaction act {};
        act.sa_handler = note_stop_signal;
        sigemptyset(&act.sa_mask);
        // No SA_RESTART: a read waiting on a pipe or a terminal comes back.
        sigaction(sig, &act, nullptr);
    }
}

int stop_signal() { return g_stop_signal.load(std::memory_order_relaxed); }

namespace {

// Every signal the run or its key wait catches.
// The stop signals and the key wait's own.
constexpr int kCaughtSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT};

sigset_t caught_signals() {
    sigset_t caught;
    sigemptyset(&caught);
    for (int sig : kCaughtSignals) sigaddset(&caught, sig);
    return caught;
}

}  // namespace

// Held back from the check of the stop until the wait itself, which lets
// them in: one that comes in between is taken inside the wait, so no handler
// is left to run later (a sanitizer defers one to the thread's next call).
bool wait_readable_unless_stopped(int fd) {
    sigset_t caught = caught_signals();
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &caught, &before);
    sigset_t during = before;
    for (int sig : kCaughtSignals) sigdelset(&during, sig);
    pollfd p[2] = {{fd, POLLIN, 0}, {g_wake[0], POLLIN, 0}};
    bool readable = false;
    for (;;) {
        if (stop_signal() != 0) break;
        int ready = ::ppoll(p, g_wake[0] >= 0 ? 2 : 1, nullptr, &during);
        if (ready < 0 && errno == EINTR) continue;
        readable = ready < 0 || p[0].revents != 0;  // a failed poll: the read itself then says what is wrong
        if (ready < 0 || p[1].revents != 0 || p[0].revents != 0) break;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return readable && stop_signal() == 0;
}

void end_process(int code) { std::_Exit(code); }

static_assert(sizeof(sigset_t) <= sizeof(unsigned char[128]), "a signal mask fits the guard");

SignalsKeptFromNewThreads::SignalsKeptFromNewThreads() {
    sigset_t caught = caught_signals();
    pthread_sigmask(SIG_BLOCK, &caught, reinterpret_cast<sigset_t*>(saved_));
}

SignalsKeptFromNewThreads::~SignalsKeptFromNewThreads() {
    pthread_sigmask(SIG_SETMASK, reinterpret_cast<const sigset_t*>(saved_), nullptr);
}

void print_to(Stream stream, const char* text, size_t n) {
    int fd = descriptor(stream);
    bool& gone = g_output_gone[stream == Stream::out ? 0 : 1];
    while (n > 0 && !gone) {
        ssize_t put = ::write(fd, text, n);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            wait_until_writable(fd);
            continue;
        }
        if (put < 0 && errno == EPIPE) gone = true;
        if (put <= 0) return;
        text += put;
        n -= static_cast<size_t>(put);
    }
}

bool is_terminal(Stream stream) { return ::isatty(descriptor(stream)) == 1; }

void show_status_line(Stream stream, const char* text, size_t n) {
    constexpr char kErase[] = "\033[K";
    char line[256];
    int fd = descriptor(stream);
    winsize size{};
    // A line that wrapped would leave its first row behind when erased.
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 && n >= size.ws_col) n = size.ws_col - 1u;
    if (n > sizeof line - sizeof kErase - 1) n = sizeof line - sizeof kErase - 1;
    line[0] = '\r';
    std::memcpy(line + 1, text, n);
    std::memcpy(line + 1 + n, kErase, sizeof kErase - 1);
    print_to(stream, line, 1 + n + sizeof kErase - 1);
}

namespace {

// Saved so that a signal during the wait can put the terminal back, and a
// continue after a stop can take the wait's settings again. A handler may
// run on any thread: the settings are written before the terminal is.
std::atomic<int> g_tty{-1};
struct termios g_saved;
struct termios g_raw;

void restore_terminal() {
    int tty = g_tty.load(std::memory_order_acquire);
    if (tty >= 0) tcsetattr(tty, TCSAFLUSH, &g_saved);
}

void set_handler(int sig, void (*handler)(int)) {
    struct sigaction act {};
    act.sa_handler = handler;
    sigemptyset(&act.sa_mask);
    sigaction(sig, &act, nullptr);
}

void restore_and_reraise(int sig) {
    restore_terminal();
    set_handler(sig, SIG_DFL);
    ::raise(sig);
}

// While the run catches stops, one during the wait puts the terminal back
// and ends the wait; the run then ends itself.
void restore_and_note(int sig) {
    restore_terminal();
    note_stop_signal(sig);
}

void take_wait_settings(int) {
    int tty = g_tty.load(std::memory_order_acquire);
    if (tty >= 0) tcsetattr(tty, TCSANOW, &g_raw);
}

// Ctrl-Z: the shell gets its terminal as it was, then the process stops
// for real. Once continued (or when the kernel drops the stop, as it does
// for an orphaned group) the wait takes its settings again.
void restore_and_stop(int sig) {
    restore_terminal();
    set_handler(sig, SIG_DFL);
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, sig);
    sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
    ::raise(sig);
    set_handler(sig, restore_and_stop);
    take_wait_settings(0);
}

struct WaitSignal {
    int sig;
    void (*handler)(int);
};
constexpr WaitSignal kWaitSignals[] = {
    {SIGINT, restore_and_reraise}, {SIGTERM, restore_and_reraise}, {SIGHUP, restore_and_reraise},
    {SIGQUIT, restore_and_reraise}, {SIGTSTP, restore_and_stop},   {SIGCONT, take_wait_settings},
};
constexpr int kWaitSignalCount = sizeof kWaitSignals / sizeof kWaitSignals[0];

// Handlers for the wait; a signal the tool was started with ignored (nohup,
// a background job) stays ignored.
void catch_wait_signals(struct sigaction (&old)[kWaitSignalCount]) {
    for (int i = 0; i < kWaitSignalCount; ++i) {
        int sig = kWaitSignals[i].sig;
        sigaction(sig, nullptr, &old[i]);
        bool noted = old[i].sa_handler == note_stop_signal;
        if (old[i].sa_handler != SIG_IGN) set_handler(sig, noted ? restore_and_note : kWaitSignals[i].handler);
    }
}

void release_wait_signals(const struct sigaction (&old)[kWaitSignalCount]) {
    for (int i = 0; i < kWaitSignalCount; ++i) sigaction(kWaitSignals[i].sig, &old[i], nullptr);
}

// A slow line may deliver the rest of an escape sequence late: take what
// follows within a tenth of a second so it does not satisfy the next wait.
void drain_escape_sequence(int tty, struct termios raw) {
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 1;
    if (tcsetattr(tty, TCSANOW, &raw) != 0) return;
    unsigned char rest[32];
    while (::read(tty, rest, sizeof rest) > 0) {
    }
}

// Asked once for each stream, which stays where it was opened for the
// run: damage in junk can pause at every resume.
bool prompt_seen_on(Stream shown_on) {
    static const bool out = ::isatty(descriptor(Stream::out)) == 1;
    static const bool error = ::isatty(descriptor(Stream::error)) == 1;
    return shown_on == Stream::out ? out : error;
}

}  // namespace

void wait_for_key(Stream shown_on) {
    // Output to a file or a pipe: whoever reads it cannot see the prompt.
    if (!prompt_seen_on(shown_on)) return;
    int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) return;
    if (tcgetattr(tty, &g_saved) != 0) {
        ::close(tty);
        return;
    }
    g_raw = g_saved;
    g_raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    g_raw.c_cc[VMIN] = 1;
    g_raw.c_cc[VTIME] = 0;

    struct sigaction old[kWaitSignalCount];
    g_tty.store(tty, std::memory_order_release);
    catch_wait_signals(old);
    // From here to the end of the wait a signal is taken only inside it.
    sigset_t caught = caught_signals();
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &caught, &before);

    if (tcsetattr(tty, TCSAFLUSH, &g_raw) == 0) {
        // An arrow or function key arrives as several bytes at once; one read
        // takes them together and the flushing restore drops any straggler.
        unsigned char key[32];
        ssize_t got;
        got = -1;
        while (wait_readable_unless_stopped(tty)) {
            got = ::read(tty, key, sizeof key);
            if (got >= 0 || errno != EINTR) break;
        }
        if (got > 0 && key[0] == 0x1b) drain_escape_sequence(tty, g_raw);
    }
    // Let go first, so no handler puts the wait's settings back after this.
    g_tty.store(-1, std::memory_order_release);
    tcsetattr(tty, TCSAFLUSH, &g_saved);
    release_wait_signals(old);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::close(tty);
}

}  // namespace pondrel::platform
