#include "extract/entry_output.h"

#include "archive/source_window.h"
#include "core/run_end.h"
#include "core/run_state.h"
#include "extract/data_copy.h"
#include "extract/entry_data.h"
#include "extract/entry_paths.h"
#include "extract/hard_links.h"
#include "extract/name_safety.h"

namespace pondrel {

namespace {

// Names that climb out of the current directory, or that are too long to
// keep whole, are never made.
bool refuse_name(Run& run) {
    if (!run.header.name_too_long && !is_unsafe_name(run.header.name)) return false;
    ++run.counts.not_made;
    say_format("Error: Unsafe name refused - %s \n", run.header.name);
    warning_pause(run);
    return true;
}

// What damage did to the file just written: bytes lost inside a stream,
// and, in 070702 archives, a sum that no longer matches.
void note_damaged_data(Run& run, uint64_t data_from) {
    const EntryHeader& h = run.header;
    uint64_t lost = data_lost_to_damage(run, data_from, fed_offset(run, run.window.pos));
    if (lost > 0) {
        say_format("Note: %s holds %llu bytes lost to damage, written as NUL \n", h.name,
                   static_cast<unsigned long long>(lost));
        ++run.counts.lost_files;
    }
    if (h.has_check && run.data_sum != h.c_check) say_format("Note: %s fails its checksum \n", h.name);
}

Step extract_directory(Run& run) {
    const EntryHeader& h = run.header;
    say_format("Creating directory: %s \n", h.name);
    if (!refuse_name(run) && make_directory_entry(run) == Made::stopped) return Step::end;
    // The padding is not skipped: the next scan passes over it.
    if (h.c_filesize == 0) {
        pass_name(run.window, h);
        return Step::go_on;
    }
    return pass_over_data(run);
}

Step extract_file(Run& run) {
    SourceWindow& w = run.window;
    const EntryHeader& h = run.header;
    move_to_data(w, h);
    say_entry_line(run);
    DataEnd data_end = find_data_end(run);
    bool linked = is_linked_file(h);
    // A member without data whose name is already its set's file is made.
    bool made_already = linked && h.data_size == 0 && names_written_member(run);
    platform::Handle target = platform::kNoHandle;
    platform::FileId file{};
    if (!made_already && !refuse_name(run)) {
        Made made = Made::ok;
        platform::FileId previous{};
        target = open_entry_target(run, made, &previous);
        if (made == Made::stopped) return Step::end;
        if (target != platform::kNoHandle && previous.known) forget_replaced_member(run.links, previous);
        if (target != platform::kNoHandle && linked) file = platform::identify(target);
    }
    uint64_t data_from = fed_offset(run, w.pos);
    run.data_sum = 0;
    if (copy_entry_data(run, target, data_end) == Step::end) return Step::end;
    if (target != platform::kNoHandle) {
        if (!platform::close_target(target)) return write_failed(run);
        ++run.counts.files_made;
        note_damaged_data(run, data_from);
    }
    if (made_already) ++run.counts.files_made;
    if (pass_found_padding(run) == Step::end) return Step::end;
    if (target != platform::kNoHandle && linked) link_set_member(run, file);
    return Step::go_on;
}

// Devices, FIFOs and sockets are never made; their data is passed over.
Step pass_over_special(Run& run) {
    say_format("Note: Special file not made - %s \n", run.header.name);
    ++run.counts.not_made;
    return pass_over_data(run);
}

Step make_entry(Run& run, EntryKind kind) {
    switch (kind) {
        case EntryKind::directory: return extract_directory(run);
        case EntryKind::file: return extract_file(run);
        case EntryKind::symlink: return extract_file(run);  // a file holding the link text
        case EntryKind::special: return pass_over_special(run);
    }
    return Step::go_on;
}

}  // namespace

const EntrySink kDirectorySink{make_entry};

}  // namespace pondrel
