#include "extract/hard_links.h"

#include <cstring>

#include "core/report.h"
#include "core/say.h"
#include "extract/entry_paths.h"
#include "platform/platform.h"

namespace pondrel {

namespace {

using Member = PendingLinks::Member;

bool same_set(const Member& m, const EntryHeader& h) {
    return m.ino == h.c_ino && m.devmajor == h.c_devmajor && m.devminor == h.c_devminor;
}

bool same_set(const Member& a, const Member& b) {
    return a.ino == b.ino && a.devmajor == b.devmajor && a.devminor == b.devminor;
}

bool same_file(const platform::FileId& a, const platform::FileId& b) {
    return a.known && b.known && a.volume == b.volume && a.index == b.index;
}

void copy_name(const PendingLinks& links, const Member& m, char* out) {
    std::memcpy(out, links.names + m.name_at, m.name_length);
    out[m.name_length] = '\0';
}

bool remember(PendingLinks& links, const EntryHeader& h, const platform::FileId& file, bool holds_data,
              uint32_t to_come) {
    uint32_t kind = holds_data ? 1 : 0;
    if (links.kind_count[kind] == kMaxPendingLinks || kPendingNameRoom - links.kind_names[kind] < h.name_length)
        return false;
    links.members[links.count++] = {h.c_ino, h.c_devmajor, h.c_devminor, links.names_used, h.name_length,
                                    file, holds_data, to_come, reported_entry()};
    std::memcpy(links.names + links.names_used, h.name, h.name_length);
    links.names_used += h.name_length;
    ++links.kind_count[kind];
    links.kind_names[kind] += h.name_length;
    return true;
}

bool in_forgotten_set(const PendingLinks& links, const EntryHeader& h) {
    for (uint32_t i = 0; i < links.forgotten_count; ++i) {
        const PendingLinks::SetId& s = links.forgotten[i];
        if (s.ino == h.c_ino && s.devmajor == h.c_devmajor && s.devminor == h.c_devminor) return true;
    }
    return false;
}

void forget_set(PendingLinks& links, const EntryHeader& h) {
    if (links.forgotten_count == kMaxForgottenSets) {
        links.forgot_more = true;
        return;
    }
    links.forgotten[links.forgotten_count++] = {h.c_ino, h.c_devmajor, h.c_devminor};
}

// `entry`: the member's number in the report.
void say_stays_empty(Run& run, const char* name, uint32_t entry) {
    say(Line::too_many_links, name);
    run.counts.lost = true;
    report_amend(entry, kMarkCut);
}

// Drops every member for which `drop(member)` says so, packing the rest
// and their names down.
template <class Drop>
void drop_members(PendingLinks& links, Drop drop) {
    uint32_t kept = 0;
    uint32_t used = 0;
    for (uint32_t i = 0; i < links.count; ++i) {
        Member m = links.members[i];
        if (drop(m)) {
            uint32_t kind = m.holds_data ? 1 : 0;
            --links.kind_count[kind];
            links.kind_names[kind] -= m.name_length;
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

// Where the member of `h`'s set that holds its data is, or links.count.
uint32_t holder_at(const PendingLinks& links, const EntryHeader& h) {
    uint32_t i = 0;
    while (i < links.count && !(links.members[i].holds_data && same_set(links.members[i], h))) ++i;
    return i;
}

// Makes `name` a link to `with_data`. A link that cannot be made leaves the
// name an empty file: it is reported as a target that cannot be made, and
// counted as not made instead of made. `entry`: the member's number in the report.
void link_name(Run& run, const char* with_data, const platform::FileId& data_file, const char* name, uint32_t entry) {
    long error = 0;
    switch (platform::link_or_copy(run.start_dir, with_data, data_file, name, &error)) {
        case platform::LinkEnd::linked: say(Line::linked, name, with_data); return;
        case platform::LinkEnd::same_file: return;  // one file under two spellings
        case platform::LinkEnd::swapped:
            // Another process put something else under the data's name.
            if (run.counts.files_made > 0) --run.counts.files_made;
            ++run.counts.not_made;
            report_amend(entry, kMarkNotMade);
            report_unsafe_name(run, with_data);
            return;
        case platform::LinkEnd::failed:
            if (run.counts.files_made > 0) --run.counts.files_made;
            report_amend(entry, kMarkNotMade);
            report_cannot_create(run, name, error);
            return;
    }
}

char g_with_data[kNameBufferSize];
char g_waiting[kNameBufferSize];

// Links every waiting member of the set to `h`'s name and drops them from
// the record; returns how many there were.
uint32_t link_waiting_members(Run& run, const platform::FileId& file) {
    const EntryHeader& h = run.header;
    uint32_t seen = 0;
    drop_members(run.links, [&](const Member& m) {
        if (m.holds_data || !same_set(m, h)) return false;
        copy_name(run.links, m, g_waiting);
        // The same name again already holds the data.
        if (std::strcmp(g_waiting, h.name) != 0) link_name(run, h.name, file, g_waiting, m.entry);
        ++seen;
        return true;
    });
    return seen;
}

// One member of the holder's set has come: once none are to come, the
// holder need not be kept.
void count_member(PendingLinks& links, Member& holder) {
    if (holder.to_come > 0) --holder.to_come;
    if (holder.to_come == 0) drop_members(links, [](const Member& m) { return m.holds_data && m.to_come == 0; });
}

void wait_for_data(Run& run, const platform::FileId& file) {
    const EntryHeader& h = run.header;
    // The set's data came already, to a member there was no room to keep.
    if (in_forgotten_set(run.links, h) || !remember(run.links, h, file, false, 0))
        say_stays_empty(run, h.name, reported_entry());
}

}  // namespace

void link_set_member(Run& run, const platform::FileId& file) {
    const EntryHeader& h = run.header;
    PendingLinks& links = run.links;
    uint32_t holder = holder_at(links, h);
    // The size the recovery rules kept decides: a claimed size cut to
    // nothing carries no data.
    if (h.data_size == 0) {
        if (holder == links.count) return wait_for_data(run, file);
        copy_name(links, links.members[holder], g_with_data);
        link_name(run, g_with_data, links.members[holder].file, h.name, reported_entry());
        return count_member(links, links.members[holder]);
    }
    // Members that each carry the data are written as separate files.
    if (holder < links.count) return count_member(links, links.members[holder]);
    uint32_t seen = link_waiting_members(run, file) + 1;
    // The data came before the set's last member: the rest are linked to it
    // as they come. Without room they stay separate files, as they would.
    if (seen < h.c_nlink && !remember(links, h, file, true, h.c_nlink - seen)) forget_set(links, h);
}

bool names_written_member(const Run& run) {
    uint32_t holder = holder_at(run.links, run.header);
    if (holder == run.links.count) return false;
    copy_name(run.links, run.links.members[holder], g_with_data);
    return platform::same_file(run.start_dir, g_with_data, run.header.name);
}

bool take_waiting_name(Run& run) {
    EntryHeader& h = run.header;
    const PendingLinks& links = run.links;
    for (uint32_t i = 0; i < links.count; ++i) {
        const Member& m = links.members[i];
        if (m.holds_data || !same_set(m, h)) continue;
        copy_name(links, m, h.name);
        h.name_length = m.name_length;
        h.name_too_long = false;
        return true;
    }
    return false;
}

void forget_replaced_member(PendingLinks& links, const platform::FileId& file) {
    if (links.count == 0) return;
    drop_members(links, [&file](const Member& m) { return same_file(m.file, file); });
}

void end_link_sets(Run& run) {
    PendingLinks& links = run.links;
    for (uint32_t first = 0; first < links.count; ++first) {
        const Member& m = links.members[first];
        if (m.holds_data) continue;
        copy_name(links, m, g_with_data);
        // Its data may have gone to a member there was no room to keep.
        if (links.forgot_more) {
            say_stays_empty(run, g_with_data, m.entry);
            continue;
        }
        // Later members of the set are linked to this first one, and each
        // dropped so that it is not taken for the first of another round.
        for (uint32_t i = first + 1; i < links.count; ++i) {
            Member& later = links.members[i];
            if (later.holds_data || !same_set(later, m)) continue;
            copy_name(links, later, g_waiting);
            if (std::strcmp(g_waiting, g_with_data) != 0) link_name(run, g_with_data, m.file, g_waiting, later.entry);
            later.holds_data = true;
        }
    }
    links.count = 0;
    links.names_used = 0;
    links.kind_count[0] = links.kind_count[1] = 0;
    links.kind_names[0] = links.kind_names[1] = 0;
    links.forgotten_count = 0;
    links.forgot_more = false;
}

}  // namespace pondrel
