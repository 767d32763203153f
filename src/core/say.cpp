#include "core/say.h"

#include <cstdarg>

namespace pondrel {

namespace {

// Collects a line in a fixed buffer and hands it on whenever it fills, so
// nothing is allocated and nothing is cut.
struct LineOut {
    char bytes[4096];
    size_t used = 0;

    void put(char c) {
        if (used == sizeof bytes) flush();
        bytes[used++] = c;
    }
    void flush() {
        platform::print(bytes, used);
        used = 0;
    }
};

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
        out.put('\\');
        out.put(static_cast<char>('0' + (*c >> 6)));
        out.put(static_cast<char>('0' + ((*c >> 3) & 7)));
        out.put(static_cast<char>('0' + (*c & 7)));
    }
}

void put_number(LineOut& out, unsigned long long value, bool negative, unsigned base) {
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
    unsigned long long magnitude = value < 0 ? 0ull - static_cast<unsigned long long>(value)
                                             : static_cast<unsigned long long>(value);
    put_number(out, magnitude, value < 0, 10);
}

}  // namespace

void say_format(const char* format, ...) {
    LineOut out;
    va_list args;
    va_start(args, format);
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
    va_end(args);
    out.flush();
}

}  // namespace pondrel
