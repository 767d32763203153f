// Prints the tool's table of lines, one printed line a row as CLASS, a tab
// and the line without its end, for the check that the manual page and the
// README list every line the tool prints; with --ids one row a table entry,
// as ID, a tab and its first line, for the check that both list every id.
#include <cstdio>
#include <cstring>

#include "core/lines.h"


int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--ids") == 0) {
        for (const pondrel::LineText& line : pondrel::kLines) {
            const char* end = std::strchr(line.format, '\n');
            int n = static_cast<int>(end ? end - line.format : std::strlen(line.format));
            std::printf("%s\t%.*s\n", pondrel::line_name(line.id), n, line.format);
        }
        return 0;
    }
    for (const pondrel::LineText& line : pondrel::kLines) {
        for (const char* at = line.format; *at;) {
            const char* end = std::strchr(at, '\n');
            size_t n = end ? static_cast<size_t>(end - at) : std::strlen(at);
            std::printf("%s\t%.*s\n", pondrel::class_name(line.kind), static_cast<int>(n), at);
            at += n + (end ? 1 : 0);
        }
    }
    return 0;
}
