#include "extract/worker_names.h"

#include <cstring>

namespace pondrel::workers {

namespace {

// The next part of a name from `at` on, "." and empty parts passed over;
// false at its end.
bool next_part(const char* name, uint32_t length, uint32_t& at, uint32_t& from, uint32_t& n) {
    while (at <= length) {
        from = at;
        while (at < length && !platform::is_separator(name[at])) ++at;
        n = at - from;
        ++at;
        if (n > 1 || (n == 1 && name[from] != '.')) return true;
    }
    return false;
}

// Whether `a` names `b` or one of its parents, part by part.
bool names_or_holds(const char* a, uint32_t a_length, const char* b, uint32_t b_length) {
    uint32_t a_at = 0, b_at = 0, a_from = 0, b_from = 0, a_n = 0, b_n = 0;
    for (;;) {
        if (!next_part(a, a_length, a_at, a_from, a_n)) return true;
        if (!next_part(b, b_length, b_at, b_from, b_n)) return false;
        if (a_n != b_n || std::memcmp(a + a_from, b + b_from, a_n) != 0) return false;
    }
}

}  // namespace

NameMarks marks_of(const char* name, uint32_t length) {
    NameMarks m;
    each_mark(name, length, [&m](uint32_t h) {
        m.parent = m.whole;
        m.whole = static_cast<uint16_t>(h);
    });
    return m;
}

// Whether an entry under way has the current name, or has it as a parent;
// the marks tell when none can, the names when one might.
bool meets_one_under_way(FileWorkers& p, const EntryHeader& h, uint16_t mark) {
    if (p.marks[mark] == 0) return false;
    for (uint64_t i = p.first; i < p.next; ++i) {
        const FileJob& job = slot(p, i);
        if (names_or_holds(h.name, h.name_length, job_name(p, job), job.name_length)) return true;
    }
    return false;
}

}  // namespace pondrel::workers
