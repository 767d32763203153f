// Prints the tool's table of lines, one printed line a row as CLASS, a tab
// and the line without its end, for the check that the manual page and the
// README list every line the tool prints.
#include <cstdio>
#include <cstring>

#include "core/lines.h"

namespace {

const char* class_word(pondrel::LineClass kind) {
    using enum pondrel::LineClass;
    switch (kind) {
    case error: return "error";
    case warning: return "warning";
    case action: return "action";
    case detail: return "detail";
    case note: return "note";
    case entry: return "entry";
    case banner: return "banner";
    case help: return "help";
    case version: return "version";
    case summary: return "summary";
    case listing: return "listing";
    }
    return "?";
}

}  // namespace

int main() {
    for (const pondrel::LineText& line : pondrel::kLines) {
        for (const char* at = line.format; *at;) {
            const char* end = std::strchr(at, '\n');
            size_t n = end ? static_cast<size_t>(end - at) : std::strlen(at);
            std::printf("%s\t%.*s\n", class_word(line.kind), static_cast<int>(n), at);
            at += n + (end ? 1 : 0);
        }
    }
    return 0;
}
