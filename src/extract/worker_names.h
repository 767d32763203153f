#pragma once
// Which entries under way a new one must wait for: one of the same name, or
// one whose name holds it or is held by it, told by counts kept per name part.
#include "extract/worker_pool.h"
#include "platform/platform.h"

namespace pondrel::workers {

// The name and each of its parents, hashed with "." and empty parts left
// out, mark a count each: a later entry of such a name, or with it as a
// parent, waits for this one.
template <class Each>
void each_mark(const char* name, uint32_t length, Each each) {
    uint32_t hash = 2166136261u;
    uint32_t part = 0;  // where the current part began
    for (uint32_t i = 0; i <= length; ++i) {
        if (i < length && !platform::is_separator(name[i])) continue;
        uint32_t n = i - part;
        bool skipped = n == 0 || (n == 1 && name[part] == '.');
        if (!skipped) {
            for (uint32_t k = part; k < i; ++k) hash = (hash ^ static_cast<unsigned char>(name[k])) * 16777619u;
            each(hash % kNameMarks);
            hash = (hash ^ '/') * 16777619u;
        }
        part = i + 1;
    }
}

struct NameMarks {
    uint16_t whole = 0;
    uint16_t parent = 0;  // 0 for a name without one: all such share a worker
};

NameMarks marks_of(const char* name, uint32_t length);
// Whether an entry under way has the current name, or has it as a parent;
// the marks tell when none can, the names when one might.
bool meets_one_under_way(FileWorkers& p, const EntryHeader& h, uint16_t mark);

}  // namespace pondrel::workers
