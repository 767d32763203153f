// Standard output and the key wait on the Windows console.
#include <windows.h>

#include "platform/platform.h"

namespace pondrel::platform {

namespace {

void write_all(HANDLE out, const char* text, DWORD n) {
    while (n > 0) {
        DWORD put = 0;
        if (!WriteFile(out, text, n, &put, nullptr) || put == 0) return;  // nobody is reading
        text += put;
        n -= put;
    }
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

// Written as a text-mode stream would: every "\n" leaves as CR LF. The whole
// text goes out before returning, through a small fixed buffer.
void print(const char* text, size_t n) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
    char buf[512];
    DWORD used = 0;
    for (size_t i = 0; i < n; ++i) {
        if (used + 2 > sizeof buf) {
            write_all(out, buf, used);
            used = 0;
        }
        if (text[i] == '\n') buf[used++] = '\r';
        buf[used++] = text[i];
    }
    write_all(out, buf, used);
}

// Reads the console itself, so a redirected standard input never ends a wait.
void wait_for_key() {
    HANDLE in = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (in == INVALID_HANDLE_VALUE) return;
    DWORD saved = 0;
    if (!GetConsoleMode(in, &saved)) {
        CloseHandle(in);
        return;
    }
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
    CloseHandle(in);
}

}  // namespace pondrel::platform
