/*
 * Builds one JSON object as a single line of text in the buffer a JsonLine points to, byte by
 * byte. json_begin starts the object, the member functions append to it in call order, and
 * json_end closes it with a brace and a newline. The members share `used`, the write position, and
 * `first`, which decides whether a comma goes before the next key. No NUL is written at the end,
 * so the length is `used`.
 */
#include "core/json_line.h"

#include "platform/utf8_names.h"

namespace pondrel {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// The buffer is sized for the longest object; a byte past it is dropped.
void put(JsonLine& line, char c) {
    if (line.used < line.room) line.bytes[line.used++] = c;
}

void put_all(JsonLine& line, const char* text) {
    while (*text) put(line, *text++);
}

void put_unsigned(JsonLine& line, uint64_t value) {
    // The largest 64-bit value has 20 digits, so 24 are enough.
    char digits[24];
    int n = 0;
    // Runs at least once, so 0 gives "0"; 305 is stored as 5, 0, 3 and put out from the back.
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0) put(line, digits[--n]);
}

// The key goes out unescaped, so it must hold no quote, backslash or control byte.
void put_key(JsonLine& line, const char* key) {
    if (!line.first) put(line, ',');
    line.first = false;
    put(line, '"');
    put_all(line, key);
    put_all(line, "\":");
}

void put_escaped_byte(JsonLine& line, unsigned char c) {
    put_all(line, "\\u00");
    put(line, kHexDigits[c >> 4]);
    put(line, kHexDigits[c & 15]);
}

}  // namespace

void json_begin(JsonLine& line, const char* type) {
    // `bytes` and `room` are left alone, so they must be set before this call.
    line.used = 0;
    line.first = true;
    put(line, '{');
    json_word(line, "type", type);
}

void json_number(JsonLine& line, const char* key, uint64_t value) {
    put_key(line, key);
    put_unsigned(line, value);
}

void json_bool(JsonLine& line, const char* key, bool value) {
    put_key(line, key);
    put_all(line, value ? "true" : "false");
}

// Unlike json_text, this escapes nothing: only for words that need none.
void json_word(JsonLine& line, const char* key, const char* word) {
    put_key(line, key);
    put(line, '"');
    put_all(line, word);
    put(line, '"');
}

void json_text(JsonLine& line, const char* key, const char* bytes, size_t n) {
    put_key(line, key);
    put(line, '"');
    for (size_t i = 0; i < n;) {
        auto c = static_cast<unsigned char>(bytes[i]);
        if (c == '"' || c == '\\') {
            put(line, '\\');
            put(line, static_cast<char>(c));
            ++i;
            continue;
        }
        if (c < 0x20 || c == 0x7f) {
            put_escaped_byte(line, c);
            ++i;
            continue;
        }
        size_t length = c < 0x80 ? 1 : platform::utf8_sequence(bytes + i, n - i);
        if (length == 0) {
            put_escaped_byte(line, c);
            ++i;
            continue;
        }
        for (size_t k = 0; k < length; ++k) put(line, bytes[i + k]);
        i += length;
    }
    put(line, '"');
}

void json_hex(JsonLine& line, const char* key, const char* bytes, size_t n) {
    put_key(line, key);
    put(line, '"');
    for (size_t i = 0; i < n; ++i) {
        auto c = static_cast<unsigned char>(bytes[i]);
        put(line, kHexDigits[c >> 4]);
        put(line, kHexDigits[c & 15]);
    }
    put(line, '"');
}

// A `count` of 0 gives [].
void json_numbers(JsonLine& line, const char* key, const uint64_t* values, size_t count) {
    put_key(line, key);
    put(line, '[');
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) put(line, ',');
        put_unsigned(line, values[i]);
    }
    put(line, ']');
}

void json_end(JsonLine& line) {
    put(line, '}');
    put(line, '\n');
}

}  // namespace pondrel
