#include "extract/hard_links.h"

#include <cstring>

#include "core/say.h"
#include "platform/platform.h"

namespace pondrel {

namespace {

bool same_set(const PendingLinks::Member& m, const EntryHeader& h) {
    return m.ino == h.c_ino && m.devmajor == h.c_devmajor && m.devminor == h.c_devminor;
}

void remember_member(PendingLinks& links, const EntryHeader& h) {
    if (links.count == kMaxPendingLinks || kPendingNameRoom - links.names_used < h.name_length) {
        say_format("Note: Too many hard links to remember - %s stays empty \n", h.name);
        return;
    }
    links.members[links.count++] = {h.c_ino, h.c_devmajor, h.c_devminor, links.names_used, h.name_length};
    std::memcpy(links.names + links.names_used, h.name, h.name_length);
    links.names_used += h.name_length;
}

// Links every waiting member of the set to `h`'s name and drops them from
// the record, packing the rest down.
void link_waiting_members(PendingLinks& links, const EntryHeader& h, platform::Handle start) {
    char earlier[kNameBufferSize];
    uint32_t kept = 0;
    uint32_t used = 0;
    for (uint32_t i = 0; i < links.count; ++i) {
        PendingLinks::Member m = links.members[i];
        if (same_set(m, h)) {
            std::memcpy(earlier, links.names + m.name_at, m.name_length);
            earlier[m.name_length] = '\0';
            // The same name again already holds the data.
            if (std::strcmp(earlier, h.name) != 0 && platform::link_or_copy(start, h.name, earlier))
                say_format("Note: %s linked to %s \n", earlier, h.name);
            continue;
        }
        std::memmove(links.names + used, links.names + m.name_at, m.name_length);
        m.name_at = used;
        used += m.name_length;
        links.members[kept++] = m;
    }
    links.count = kept;
    links.names_used = used;
}

}  // namespace

void link_set_member(Run& run) {
    const EntryHeader& h = run.header;
    if (h.c_filesize == 0) remember_member(run.links, h);
    else if (run.links.count > 0) link_waiting_members(run.links, h, run.start_dir);
}

void forget_link_sets(PendingLinks& links) {
    links.count = 0;
    links.names_used = 0;
}

}  // namespace pondrel
