// Making an entry beneath the start directory: the entry first, its
// missing parents only when that fails, and links that lead out refused.
#include "extract/entry_paths.h"

#include <cstring>

#include "core/report.h"
#include "core/run_end.h"

namespace pondrel {

// Asked for before anything is opened or made, so what is there stays as it
// was: kept on purpose, which is no loss.
bool keeps_existing(Run& run) {
    const RunOptions& o = run.options;
    const EntryHeader& h = run.header;
    int64_t mtime = 0;
    if (!(o.keep_old || o.keep_newer) || !platform::name_taken(run.start_dir, h.name, mtime)) return false;
    if (!o.keep_old && int64_t(h.c_mtime) > mtime) return false;
    say(Line::exists_kept, h.name);
    report_mark(kMarkKept);
    return true;
}

void report_unsafe_name(Run& run, const char* name) {
    say(Line::unsafe_name, name);
    warning_pause(run);
}

namespace {

constexpr uint32_t kNoSeparator = UINT32_MAX;

uint32_t next_separator(const char* name, uint32_t from) {
    while (name[from] != '\0' && !platform::is_separator(name[from])) ++from;
    return name[from] != '\0' ? from : kNoSeparator;
}

void set_dir_path(Run& run, uint32_t length) {
    std::memcpy(run.dir_path, run.header.name, length);
    run.dir_path[length] = '\0';
}

// The entry is passed over: the platform found a link on its way that leads
// out of the directory the run began in.
Made refuse_escape(Run& run) {
    report_mark(kMarkRefused);
    report_unsafe_name(run, run.header.name);
    ++run.counts.not_made;
    return Made::refused;
}

// A failure of this name alone passes the entry over; one that every later
// entry would meet too ends the run.
Made report_dir_result(Run& run, const platform::DirResult& made) {
    run.made_id = made.id;
    if (made.status == platform::DirStatus::escapes) return refuse_escape(run);
    if (made.status != platform::DirStatus::failed) return Made::ok;
    report_mark(kMarkNotMade);
    say(Line::directory_failed, made.error);
    say_failed_call(run.dir_path, made.error);
    if (made.blocks_all) {
        fatal_stop(run);
        return Made::stopped;
    }
    warning_pause(run);
    ++run.counts.not_made;
    return Made::refused;
}

Made make_dir_path(Run& run) { return report_dir_result(run, platform::make_directory(run.start_dir, run.dir_path)); }

uint32_t previous_separator(const char* name, uint32_t end) {
    while (end > 0 && !platform::is_separator(name[end - 1])) --end;
    return end > 0 ? end - 1 : kNoSeparator;
}

// Makes the parents of the name that are missing, after making the entry
// failed: up from the nearest while each is missing, then back down.
// Existing parents thus cost nothing, however deep the name.
Made make_missing_parents(Run& run) {
    const EntryHeader& h = run.header;
    uint32_t deepest = previous_separator(h.name, h.name_length);
    uint32_t at = deepest;
    platform::DirResult made{};
    while (at != kNoSeparator) {
        set_dir_path(run, at);
        made = platform::make_directory(run.start_dir, run.dir_path);
        if (made.status != platform::DirStatus::failed || !made.missing_parent) break;
        uint32_t above = previous_separator(h.name, at);
        if (above == kNoSeparator) break;
        at = above;
    }
    if (at == kNoSeparator) return Made::ok;
    if (Made m = report_dir_result(run, made); m != Made::ok) return m;
    while (at != deepest) {
        at = next_separator(h.name, at + 1);
        set_dir_path(run, at);
        if (Made m = make_dir_path(run); m != Made::ok) return m;
    }
    return Made::ok;
}

// The archive never writes itself: the rest of it is still to be read.
platform::Handle refuse_source(Run& run) {
    report_mark(kMarkNotMade);
    say(Line::target_is_source, run.header.name);
    warning_pause(run);
    ++run.counts.not_made;
    return platform::kNoHandle;
}

platform::Handle cannot_create(Run& run, long error) {
    report_mark(kMarkNotMade);
    report_cannot_create(run, run.header.name, error);
    return platform::kNoHandle;
}

}  // namespace

void report_cannot_create(Run& run, const char* name, long error) {
    ++run.counts.not_made;
    say(Line::create_failed);
    say_failed_call(name, error);
    say(Line::create_failed_advice);
    warning_pause(run);
}

// The directory itself first; its parents only when that fails.
Made make_directory_entry(Run& run) {
    const char* name = run.header.name;
    run.made_id = {};
    set_dir_path(run, run.header.name_length);
    // The trailer is an entry of size 0 too, but no directory; an empty name
    // or "." stands for the current directory, which is there.
    if (name[0] == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "TRAILER!!!") == 0) return Made::ok;
    platform::DirResult first = platform::make_directory(run.start_dir, run.dir_path);
    Made made = Made::ok;
    if (first.status != platform::DirStatus::failed) {
        made = report_dir_result(run, first);
    } else {
        made = make_missing_parents(run);
        set_dir_path(run, run.header.name_length);
        if (made == Made::ok) made = make_dir_path(run);
    }
    if (made == Made::ok) ++run.counts.dirs_made;
    return made;
}

// Opens the target first; only when that fails are its parents made, and
// it is asked for once more. kNoHandle with `made` set tells the data to be
// passed over.
platform::Handle open_entry_target(Run& run, Made& made, platform::FileId* previous) {
    const EntryHeader& h = run.header;
    if (keeps_existing(run)) return platform::kNoHandle;
    platform::TargetResult target = platform::open_target(run.start_dir, h.name, run.source_id);
    uint32_t deepest = previous_separator(h.name, h.name_length);
    if (target.status == platform::TargetStatus::failed && deepest != kNoSeparator) {
        made = make_missing_parents(run);
        if (made == Made::ok) target = platform::open_target(run.start_dir, h.name, run.source_id);
    }
    // DirPath ends on the longest parent, as after making every parent.
    if (deepest != kNoSeparator && made != Made::stopped) set_dir_path(run, deepest);
    if (made != Made::ok) return platform::kNoHandle;
    if (previous) *previous = target.previous;
    switch (target.status) {
        case platform::TargetStatus::opened: return target.handle;
        case platform::TargetStatus::escapes: made = refuse_escape(run); return platform::kNoHandle;
        case platform::TargetStatus::is_spared: return refuse_source(run);
        default: return cannot_create(run, target.error);
    }
}

namespace {

// Makes a link or a device node by `make`, its missing parents only when
// that fails, as a target is opened.
template <class MakeNode>
Made make_node_entry(Run& run, MakeNode make) {
    const EntryHeader& h = run.header;
    if (keeps_existing(run)) return Made::refused;
    platform::DirResult node = make();
    uint32_t deepest = previous_separator(h.name, h.name_length);
    Made made = Made::ok;
    if (node.status == platform::DirStatus::failed && node.missing_parent && deepest != kNoSeparator) {
        made = make_missing_parents(run);
        if (made == Made::ok) node = make();
    }
    if (deepest != kNoSeparator && made != Made::stopped) set_dir_path(run, deepest);
    if (made != Made::ok) return made;
    run.made_id = node.id;
    if (node.status == platform::DirStatus::escapes) return refuse_escape(run);
    if (node.status != platform::DirStatus::failed) return Made::ok;
    cannot_create(run, node.error);
    return Made::refused;
}

}  // namespace

Made make_symlink_entry(Run& run, const char* text) {
    return make_node_entry(run, [&run, text] { return platform::make_symlink(run.start_dir, run.header.name, text); });
}

Made make_special_entry(Run& run) {
    const EntryHeader& h = run.header;
    return make_node_entry(run, [&run, &h] {
        return platform::make_special(run.start_dir, h.name, h.c_mode, h.c_rdevmajor, h.c_rdevminor);
    });
}

}  // namespace pondrel
