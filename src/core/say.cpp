#include "core/say.h"

#include "core/progress.h"
#include "core/report.h"
#include "core/signal_stop.h"

#include <cstdarg>
#include <cstring>

namespace pondrel {

namespace {

platform::Stream g_lines = platform::Stream::out;
bool g_quiet = false;

bool (*g_gate)(void*) = nullptr;
void* g_gate_arg = nullptr;

// No line comes out once a stop signal has come, but the stop's own.
bool may_print() {
    check_stop_signal_watched();
    return !g_gate || g_gate(g_gate_arg);
}

// The progress line goes first, so no line is printed behind it.
void put_out(platform::Stream stream, const char* text, size_t n) {
    clear_progress();
    platform::print_to(stream, text, n);
}

// Collects a line in a fixed buffer and hands it on whenever it fills, so
// nothing is allocated and nothing is cut.
// Or, for the report, keeps the line's first bytes in `kept`.
struct LineOut {
    explicit LineOut(platform::Stream to) : stream(to) {}
    platform::Stream stream;
    char bytes[4096];
    size_t used = 0;
    LineCopy* kept = nullptr;

    void put(char c) {
        if (used == sizeof bytes) flush();
        bytes[used++] = c;
    }
    void flush() {
        if (kept) keep(*kept, bytes, used);
        else put_out(stream, bytes, used);
        used = 0;
    }
    static void keep(LineCopy& copy, const char* text, size_t n) {
        size_t room = sizeof copy.text - copy.length;
        if (n > room) copy.cut = true;
        n = n < room ? n : room;
        std::memcpy(copy.text + copy.length, text, n);
        copy.length += n;
    }
};

// Taking the byte as unsigned lets 0x80 and above through, so UTF-8 names print unchanged.
bool is_control(unsigned char c) { return (c >= 0x01 && c <= 0x1f) || c == 0x7f; }

void put_escaped(LineOut& out, const char* text) {
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c; ++c) {
        // Doubled, so a name holding the four characters \012 stays apart from one holding a line end.
        if (*c == '\\') {
            out.put('\\');
            out.put('\\');
            continue;
        }
        if (!is_control(*c)) {
            out.put(static_cast<char>(*c));
            continue;
        }
        // Always three octal digits, so a digit following in the name can't be read as part of the
        // escape: 0x1b gives \033.
        out.put('\\');
        out.put(static_cast<char>('0' + (*c >> 6)));
        out.put(static_cast<char>('0' + ((*c >> 3) & 7)));
        out.put(static_cast<char>('0' + (*c & 7)));
    }
}

void put_number(LineOut& out, unsigned long long value, bool negative, unsigned base) {
    // A 64-bit value needs at most 20 decimal digits. They are made lowest first and put out
    // backwards; the do loop makes zero print as "0".
    char digits[24];
    int n = 0;
    do {
        digits[n++] = "0123456789abcdef"[value % base];
        value /= base;
    } while (value != 0);
    if (negative) out.put('-');
    while (n > 0) out.put(digits[--n]);
}

void put_signed(LineOut& out, long long value) {
    // Negated as unsigned because the lowest long long has no positive counterpart.
    unsigned long long magnitude = value < 0 ? 0ull - static_cast<unsigned long long>(value)
                                             : static_cast<unsigned long long>(value);
    put_number(out, magnitude, value < 0, 10);
}

void put_formatted(platform::Stream stream, const char* format, va_list args, LineCopy* kept = nullptr) {
    LineOut out(stream);
    out.kept = kept;
    for (const char* f = format; *f; ++f) {
        if (*f != '%') {
            out.put(*f);
            continue;
        }
        int longs = 0;
        while (f[1] == 'l') ++longs, ++f;
        char conversion = *++f;
        if (conversion == '\0') break;
        switch (conversion) {
        case 's': put_escaped(out, va_arg(args, const char*)); break;
        case 'd':
            put_signed(out, longs == 0 ? va_arg(args, int) : longs == 1 ? va_arg(args, long) : va_arg(args, long long));
            break;
        case 'u':
        case 'x': {
            unsigned long long v = longs == 0   ? va_arg(args, unsigned)
                                   : longs == 1 ? va_arg(args, unsigned long)
                                                : va_arg(args, unsigned long long);
            put_number(out, v, false, conversion == 'x' ? 16 : 10);
            break;
        }
        default: out.put(conversion); break;  // "%%" and anything we never use
        }
    }
    out.flush();
}

}  // namespace

void send_lines_to_error() { g_lines = platform::Stream::error; }
void keep_quiet() { g_quiet = true; }
platform::Stream lines_stream() { return g_lines; }

void set_say_gate(bool (*gate)(void*), void* arg) {
    g_gate = gate;
    g_gate_arg = arg;
}

void let_out_held_lines() {
    if (g_gate) g_gate(g_gate_arg);
}

void say_failed_call(const char* name, long error) {
    if (error == 0) return;
    char words[512];
    platform::describe_error(error, words, sizeof words);
    say(Line::failed_call, name, static_cast<const char*>(words));
}

// The report tells every line said, those -q leaves out too; the gate is
// asked first either way, so each line follows the same entry for any
// number of threads.
void report_said(const LineText* line, va_list args) {
    static LineCopy copy;
    copy.length = 0;
    copy.cut = false;
    put_formatted(g_lines, line->format, args, &copy);
    report_line(line_name(line->id), class_name(line->kind), copy);
}

void say_line(const LineText* line, ...) {
    bool shown = !(g_quiet && quiet_leaves_out(line->kind));
    if (!shown && !reporting()) return;
    if (!may_print()) return;
    va_list args;
    va_start(args, line);
    if (reporting()) {
        va_list copy;
        va_copy(copy, args);
        report_said(line, copy);
        va_end(copy);
    }
    if (shown) put_formatted(line->kind == LineClass::listing ? platform::Stream::out : g_lines, line->format, args);
    va_end(args);
}

}  // namespace pondrel
