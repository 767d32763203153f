// Standard output and the key wait on a POSIX terminal.
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/platform.h"

namespace pondrel::platform {

void print(const char* text, size_t n) {
    while (n > 0) {
        ssize_t put = ::write(STDOUT_FILENO, text, n);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return;  // nobody is reading; the run itself goes on
        text += put;
        n -= static_cast<size_t>(put);
    }
}

namespace {

// Saved so that a signal during the wait can put the terminal back.
int g_tty = -1;
struct termios g_saved;

void restore_terminal() {
    if (g_tty >= 0) tcsetattr(g_tty, TCSAFLUSH, &g_saved);
}

void restore_and_reraise(int sig) {
    restore_terminal();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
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

}  // namespace

void wait_for_key() {
    int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) return;
    if (tcgetattr(tty, &g_saved) != 0) {
        ::close(tty);
        return;
    }
    struct termios raw = g_saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;

    struct sigaction on_signal {}, old_int {}, old_term {}, old_hup {}, old_quit {};
    on_signal.sa_handler = restore_and_reraise;
    sigemptyset(&on_signal.sa_mask);
    g_tty = tty;
    sigaction(SIGINT, &on_signal, &old_int);
    sigaction(SIGTERM, &on_signal, &old_term);
    sigaction(SIGHUP, &on_signal, &old_hup);
    sigaction(SIGQUIT, &on_signal, &old_quit);

    if (tcsetattr(tty, TCSAFLUSH, &raw) == 0) {
        // An arrow or function key arrives as several bytes at once; one read
        // takes them together and the flushing restore drops any straggler.
        unsigned char key[32];
        ssize_t got;
        do got = ::read(tty, key, sizeof key);
        while (got < 0 && errno == EINTR);
        if (got > 0 && key[0] == 0x1b) drain_escape_sequence(tty, raw);
    }
    restore_terminal();
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGTERM, &old_term, nullptr);
    sigaction(SIGHUP, &old_hup, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    g_tty = -1;
    ::close(tty);
}

}  // namespace pondrel::platform
