#pragma once
// The tool's lines: on standard output, or on standard error when standard
// output carries a listing or file data.
#include <cstring>
#include <type_traits>

#include "core/lines.h"
#include "platform/platform.h"

namespace pondrel {

// Set once at start-up, before the first line.
void send_lines_to_error();
// Only errors, warnings and the summary: notes and entry lines are left out.
void keep_quiet();
// Where the lines go, so a key wait asks only where its prompt is seen.
platform::Stream lines_stream();

// Asked before every line: lines held back for work still under way come
// out first. A gate that answers false keeps the line from being printed.
// Null: every line is printed as it comes.
void set_say_gate(bool (*gate)(void*), void* arg);
// Asks the gate as a line would, without printing one: what it holds back
// comes out now.
void let_out_held_lines();

// Right after a line that reports a failed call: `name`, the path the call
// acted on as the tool shows names, and the system's words for `error`;
// nothing when the failure came with no error number.
void say_failed_call(const char* name, long error);

// What say() hands its arguments to, once they are checked.
void say_line(const LineText* line, ...);

// Prints line `id` of the table, its arguments checked against its format
// when the call is compiled. printf-style for %s, %d, %ld, %lu, %lx, %llu and
// %llx, with no limit on the length of a line. Control bytes in a %s argument
// (a name or path from the archive or the command line) print as \ooo, so no
// name can move the cursor, retitle the terminal or fake a line of ours; a
// backslash prints as \\. A listing goes to standard output whatever the
// lines do.
template <class... Args>
void say(LineWith<std::type_identity_t<Args>...> id, Args... args) {
    say_line(&line_text(id.id), args...);
}

}  // namespace pondrel
