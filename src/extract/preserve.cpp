#include "extract/preserve.h"

#include <cstring>

#include "extract/entry_paths.h"

namespace pondrel {

namespace {

platform::Attributes attributes(uint32_t mode, uint32_t uid, uint32_t gid, uint32_t mtime) {
    return {mode, uid, gid, static_cast<int64_t>(mtime), platform::is_superuser()};
}

}  // namespace

void restore_made(Run& run, const char* name, const platform::Attributes& a) {
    restore_made_as(run, name, run.made_id, a);
}

void restore_made_as(Run& run, const char* name, const platform::FileId& made, const platform::Attributes& a) {
    if (platform::restore_named(run.start_dir, name, made, a)) return;
    // Someone else's file has the name now: changing it could reach
    // anything, so it is left as it is and counted as not given back.
    report_unsafe_name(run, name);
    ++run.counts.not_made;
}

platform::Attributes attributes_of(const EntryHeader& h) {
    return attributes(h.c_mode, h.c_uid, h.c_gid, h.c_mtime);
}

// Beyond the room kept, a directory gets its own at once: later entries
// may then change its time, or, read-only, not be made inside it.
void defer_directory(Run& run) {
    const EntryHeader& h = run.header;
    DeferredDirs& d = run.deferred_dirs;
    if (d.count == kMaxDeferredDirs || kDeferredNameRoom - d.names_used < h.name_length) {
        restore_made(run, h.name, attributes_of(h));
        return;
    }
    d.members[d.count++] = {h.c_mode, h.c_uid, h.c_gid, h.c_mtime, d.names_used, h.name_length, run.made_id};
    std::memcpy(d.names + d.names_used, h.name, h.name_length);
    d.names_used += h.name_length;
}

// Last made first: a parent's time is set after its children's, whose
// changes would otherwise move it.
void restore_directories(Run& run) {
    DeferredDirs& d = run.deferred_dirs;
    char name[kNameBufferSize];
    while (d.count > 0) {
        const DeferredDirs::Member& m = d.members[--d.count];
        std::memcpy(name, d.names + m.name_at, m.name_length);
        name[m.name_length] = '\0';
        restore_made_as(run, name, m.id, attributes(m.mode, m.uid, m.gid, m.mtime));
    }
    d.names_used = 0;
}

}  // namespace pondrel
