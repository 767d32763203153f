#pragma once
// One JSON object built in a fixed buffer, to be written as one line. Names
// come from archives as bytes: a string holds each strict UTF-8 character as
// it is, escapes `"`, `\` and control bytes, and gives every other byte as
// \u00XX of its value; the _hex twin of such a field keeps the exact bytes.
#include <cstddef>
#include <cstdint>

namespace pondrel {

struct JsonLine {
    char* bytes;
    size_t room;
    size_t used = 0;
    bool first = true;
};

// `{"type":"TYPE"`, the object's first field.
void json_begin(JsonLine& line, const char* type);
void json_number(JsonLine& line, const char* key, uint64_t value);
void json_bool(JsonLine& line, const char* key, bool value);
// A word of our own, printable ASCII without quotes or backslashes.
void json_word(JsonLine& line, const char* key, const char* word);
void json_text(JsonLine& line, const char* key, const char* bytes, size_t n);
// The bytes as lower-case hexadecimal digits, two a byte.
void json_hex(JsonLine& line, const char* key, const char* bytes, size_t n);
void json_numbers(JsonLine& line, const char* key, const uint64_t* values, size_t count);
// `}` and the line end.
void json_end(JsonLine& line);

}  // namespace pondrel
