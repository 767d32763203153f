// Standard output and the key wait on the Windows console.
#include <windows.h>

#include <atomic>
#include <cstdlib>

#include "platform/platform.h"
#include "platform/windows_wide.h"

namespace pondrel::platform {

namespace {

// A reader closed its end: the run goes on silently there.
bool g_output_gone[2] = {false, false};

DWORD std_handle_of(Stream stream) { return stream == Stream::out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE; }

void write_all(HANDLE out, bool& gone, const char* text, DWORD n) {
    while (n > 0 && !gone) {
        DWORD put = 0;
        if (!WriteFile(out, text, n, &put, nullptr) || put == 0) {
            DWORD error = GetLastError();
            if (error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE) gone = true;
            return;
        }
        text += put;
        n -= put;
    }
}

// Saved so that Ctrl-C, Ctrl-Break or a closed window during the wait leave
// the console as the wait found it.
HANDLE g_wait_input = INVALID_HANDLE_VALUE;
DWORD g_saved_mode = 0;

BOOL WINAPI restore_console_mode(DWORD) {
    if (g_wait_input != INVALID_HANDLE_VALUE) SetConsoleMode(g_wait_input, g_saved_mode);
    return FALSE;  // the default handling (ending the process) follows
}

bool is_console(Stream stream) {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(std_handle_of(stream)), &mode) != 0;
}

// Shift, Ctrl, Alt and the lock keys alone make no character and no
// extended code, so they do not end a wait.
bool is_modifier_only(WORD key) {
    switch (key) {
    case VK_SHIFT: case VK_CONTROL: case VK_MENU: case VK_LSHIFT: case VK_RSHIFT:
    case VK_LCONTROL: case VK_RCONTROL: case VK_LMENU: case VK_RMENU:
    case VK_CAPITAL: case VK_NUMLOCK: case VK_SCROLL: case VK_LWIN: case VK_RWIN:
        return true;
    default:
        return false;
    }
}

bool counts_as_key(const INPUT_RECORD& r) {
    if (r.EventType != KEY_EVENT || !r.Event.KeyEvent.bKeyDown) return false;
    if (r.Event.KeyEvent.uChar.AsciiChar != 0) return true;
    return !is_modifier_only(r.Event.KeyEvent.wVirtualKeyCode);
}

}  // namespace

void prepare_output() {}

namespace {

std::atomic<int> g_stop_signal{0};

// Ctrl-C and Ctrl-Break are noted as the interrupt they are elsewhere; the
// run ends itself at its next step.
BOOL WINAPI note_stop(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    int none = 0;
    g_stop_signal.compare_exchange_strong(none, event == CTRL_C_EVENT ? 2 : 21);
    // A key wait under way is ended by a key put in its input.
    if (g_wait_input != INVALID_HANDLE_VALUE) {
        INPUT_RECORD key{};
        key.EventType = KEY_EVENT;
        key.Event.KeyEvent.bKeyDown = TRUE;
        key.Event.KeyEvent.uChar.AsciiChar = '\r';
        DWORD put = 0;
        WriteConsoleInputA(g_wait_input, &key, 1, &put);
    }
    return TRUE;
}

}  // namespace

void catch_stop_signals() { SetConsoleCtrlHandler(note_stop, TRUE); }

int stop_signal() { return g_stop_signal.load(std::memory_order_relaxed); }

// Console control events come on a thread of their own: nothing to keep.
SignalsKeptFromNewThreads::SignalsKeptFromNewThreads() : saved_{} {}
SignalsKeptFromNewThreads::~SignalsKeptFromNewThreads() = default;

void end_process(int code) { std::_Exit(code); }

namespace {

// A console shows wide text: the bytes are taken as the names were made
// (wide_text), each "\n" as CR LF, a piece at a time through fixed buffers.
void write_console(HANDLE out, const char* text, size_t n) {
    static wchar_t wide[4096];
    static wchar_t line[2 * 4096];
    while (n > 0) {
        size_t piece = n < 2048 ? n : 2048;
        // A piece cut inside a character would be taken as another code page.
        while (piece < n && piece > 1 && (static_cast<unsigned char>(text[piece]) & 0xC0) == 0x80) --piece;
        int32_t units = wide_text(text, piece, wide, sizeof wide / sizeof wide[0]);
        if (units < 0) return;
        DWORD used = 0;
        for (int32_t i = 0; i < units; ++i) {
            if (wide[i] == L'\n') line[used++] = L'\r';
            line[used++] = wide[i];
        }
        for (DWORD done = 0; done < used;) {
            DWORD put = 0;
            if (!WriteConsoleW(out, line + done, used - done, &put, nullptr) || put == 0) return;
            done += put;
        }
        text += piece;
        n -= piece;
    }
}

}  // namespace

// Written as a text-mode stream would: every "\n" leaves as CR LF. The whole
// text goes out before returning, through a small fixed buffer; to a file or
// a pipe the bytes go out as they are.
void print_to(Stream stream, const char* text, size_t n) {
    HANDLE out = GetStdHandle(std_handle_of(stream));
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
    if (is_console(stream)) {
        write_console(out, text, n);
        return;
    }
    bool& gone = g_output_gone[stream == Stream::out ? 0 : 1];
    char buf[512];
    DWORD used = 0;
    for (size_t i = 0; i < n; ++i) {
        if (used + 2 > sizeof buf) {
            write_all(out, gone, buf, used);
            used = 0;
        }
        if (text[i] == '\n') buf[used++] = '\r';
        buf[used++] = text[i];
    }
    write_all(out, gone, buf, used);
}

bool is_terminal(Stream stream) { return is_console(stream); }

// Through the console's own calls: a console without escape sequences would
// print them as they are.
void show_status_line(Stream stream, const char* text, size_t n) {
    HANDLE out = GetStdHandle(std_handle_of(stream));
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(out, &info)) return;
    // A line that wrapped would leave its first row behind when erased.
    if (info.dwSize.X > 1 && n >= static_cast<size_t>(info.dwSize.X)) n = static_cast<size_t>(info.dwSize.X - 1);
    SetConsoleCursorPosition(out, COORD{0, info.dwCursorPosition.Y});
    write_console(out, text, n);
    if (!GetConsoleScreenBufferInfo(out, &info)) return;
    DWORD rest = static_cast<DWORD>(info.dwSize.X - info.dwCursorPosition.X);
    DWORD done = 0;
    FillConsoleOutputCharacterW(out, L' ', rest, info.dwCursorPosition, &done);
    FillConsoleOutputAttribute(out, info.wAttributes, rest, info.dwCursorPosition, &done);
}

// Reads the console itself, so a redirected standard input never ends a wait.
void wait_for_key(Stream shown_on) {
    // Output to a file or a pipe: whoever reads it cannot see the prompt.
    if (!is_console(shown_on)) return;
    HANDLE in = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (in == INVALID_HANDLE_VALUE) return;
    DWORD saved = 0;
    if (!GetConsoleMode(in, &saved)) {
        CloseHandle(in);
        return;
    }
    g_saved_mode = saved;
    g_wait_input = in;
    SetConsoleCtrlHandler(restore_console_mode, TRUE);
    SetConsoleMode(in, saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT));
    // Keys pressed before the prompt appeared do not answer it.
    FlushConsoleInputBuffer(in);
    for (;;) {
        INPUT_RECORD record;
        DWORD got = 0;
        if (!ReadConsoleInputA(in, &record, 1, &got) || got == 0) break;
        if (counts_as_key(record)) break;
    }
    SetConsoleMode(in, saved);
    SetConsoleCtrlHandler(restore_console_mode, FALSE);
    g_wait_input = INVALID_HANDLE_VALUE;
    CloseHandle(in);
}

}  // namespace pondrel::platform
