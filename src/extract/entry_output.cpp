#include "extract/entry_output.h"

#include <cstring>

#include "archive/source_window.h"
#include "core/run_end.h"
#include "core/run_state.h"
#include "extract/data_copy.h"
#include "extract/entry_data.h"
#include "extract/entry_paths.h"
#include "extract/entry_report.h"
#include "extract/file_workers.h"
#include "extract/hard_links.h"
#include "extract/name_safety.h"
#include "extract/preserve.h"
#include "archive/header_layout.h"
#include "archive/salvage.h"
#include "extract/entry_kind.h"
#include "extract/translate.h"
#include "streams/compressed_stream.h"
#include "streams/damage_record.h"

namespace pondrel {

namespace {

// Names that climb out of the current directory, or that are too long to
// keep whole, are never made.
bool refuse_name(Run& run) {
    if (!run.header.name_too_long && !is_unsafe_name(run.header.name)) return false;
    ++run.counts.not_made;
    report_mark(kMarkRefused);
    say(Line::unsafe_name, run.header.name);
    warning_pause(run);
    return true;
}

// The trailer and an empty name make nothing.
bool names_something(const EntryHeader& h) { return h.name[0] != '\0' && !is_trailer(h); }

bool gives_back(const Run& run) { return run.options.preserve && names_something(run.header); }

// The data as it lies, after the first piece when that was taken out of
// the window already.
Step copy_data(Run& run, platform::Handle target, DataEnd data_end, FirstPiece& first) {
    if (!first.bytes) return copy_entry_data(run, target, data_end);
    run.header.cut_short = false;
    if (write_first_piece(run, target, first) == Step::end) return Step::end;
    return copy_data_on(run, target, run.header.data_size - first.size - first.middle_size);
}

// A file a resume of unknown length cut short stays open, as the rest of
// its bytes may follow the resume; only a plain file written untranslated.
bool hold_cut_tail(Run& run, platform::Handle target, uint64_t data_from) {
    const EntryHeader& h = run.header;
    const SourceWindow& w = run.window;
    if (!run.options.salvage || !h.cut_short || is_linked_file(h) || is_symlink(h) || translates(run.table, h.name))
        return false;
    uint64_t cut = fed_offset(run, w.pos);
    if (!unpacking(run) || !resumed_unknown_at(run, cut)) return false;
    platform::Attributes attributes = attributes_of(h);
    return hold_cut_file(run, target, h.name, w.offset, h.data_size - (cut - data_from),
                         run.options.preserve ? &attributes : nullptr);
}

Step extract_directory(Run& run) {
    const EntryHeader& h = run.header;
    report_entry_at_header(run, 0);
    say(Line::creating_directory, h.name);
    bool refused = refuse_name(run);
    if (!refused) {
        Made made = make_directory_entry(run);
        if (made == Made::stopped) return Step::end;
        if (made == Made::ok && names_something(h) && std::strcmp(h.name, ".") != 0) note_same_file(h);
        if (made == Made::ok && gives_back(run)) defer_directory(run);
    }
    // The padding is not skipped: the next scan passes over it.
    if (h.c_filesize == 0) {
        pass_name(run.window, h);
        return Step::go_on;
    }
    return pass_over_data(run, !refused);
}

Step extract_file(Run& run) {
    SourceWindow& w = run.window;
    const EntryHeader& h = run.header;
    move_to_data(w, h);
    bool workers = file_workers_running(run);
    if (workers) hold_extracting_line(run);
    else say_entry_line(run);
    DataEnd data_end = find_data_end(run);
    // Taken before a worker's ring may have moved the window past the first piece.
    uint64_t data_from = fed_offset(run, w.pos);
    FirstPiece first;
    if (workers) {
        Handed handed = hand_to_worker(run, data_end, first);
        if (handed == Handed::yes) return Step::go_on;
        // Whatever this entry does depends on the entries before it.
        if (handed == Handed::stopped || run.ended || take_handed_files(run) == Step::end) return Step::end;
        release_extracting_line(run);
    }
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
        if (target != platform::kNoHandle && previous.known) note_same_file(h);
        if (target != platform::kNoHandle && linked) file = platform::identify(target);
    }
    run.data_sum = 0;
    if (copy_data(run, target, data_end, first) == Step::end) return Step::end;
    if (target != platform::kNoHandle) {
        if (run.options.preserve) platform::restore_open_file(target, attributes_of(h));
        long error = 0;
        if (!hold_cut_tail(run, target, data_from) && !platform::close_target(target, &error)) {
            report_mark(kMarkCut);
            return write_failed(run, error);
        }
        if (data_whole(h)) ++run.counts.files_made;
        note_damaged_data(run, data_from);
    }
    if (made_already) ++run.counts.files_made;
    if (pass_found_padding(run) == Step::end) return Step::end;
    if (target != platform::kNoHandle && linked) link_set_member(run, file);
    return Step::go_on;
}

// With --preserve a link is made as a link, holding its data as its target.
Step extract_symlink(Run& run) {
    const EntryHeader& h = run.header;
    move_to_data(run.window, h);
    say_entry_line(run);
    DataEnd data_end = find_data_end(run);
    LinkText& link = run.link_text;
    link.keep = true;
    link.length = 0;
    link.text[0] = '\0';
    Step copied = copy_entry_data(run, platform::kNoHandle, data_end);
    link.keep = false;
    if (copied == Step::end || pass_found_padding(run) == Step::end) return Step::end;
    if (refuse_name(run)) return Step::go_on;
    Made made = make_symlink_entry(run, link.text);
    if (made == Made::stopped) return Step::end;
    if (made == Made::ok) {
        restore_made(run, h.name, attributes_of(h));
        ++run.counts.files_made;
    }
    return Step::go_on;
}

bool is_device_or_fifo(uint32_t mode) {
    uint32_t type = mode & kTypeBits;
    return type == kCharDeviceType || type == kBlockDeviceType || type == kFifoType;
}

// Device nodes and FIFOs, made by a superuser with --preserve.
Step make_special(Run& run) {
    const EntryHeader& h = run.header;
    move_to_data(run.window, h);
    say_entry_line(run);
    bool refused = refuse_name(run);
    if (!refused) {
        Made made = make_special_entry(run);
        if (made == Made::stopped) return Step::end;
        if (made == Made::ok) {
            restore_made(run, h.name, attributes_of(h));
            ++run.counts.files_made;
        }
    }
    return pass_data(run, !refused);
}

// Devices, FIFOs and sockets are made only with -p, by a superuser; their
// data is passed over. Without -p they are left out on purpose, as an
// excluded entry is: no loss. With -p, one that cannot be made is.
Step pass_over_special(Run& run) {
    report_entry_at_header(run, run.options.preserve ? kMarkNotMade : kMarkLeftOut);
    say(Line::special_not_made, run.header.name);
    if (run.options.preserve) ++run.counts.not_made;
    return pass_over_data(run, true);
}

Step make_entry(Run& run, EntryKind kind) {
    mend_unholdable_name(run.header);
    note_entry_name(run, run.header.name);
    if (kind == EntryKind::directory && file_workers_running(run) && make_directory_beside(run)) return Step::go_on;
    // Anything else prints first and may depend on what came before.
    if (kind != EntryKind::file && (run.ended || take_handed_files(run) == Step::end)) return Step::end;
    switch (kind) {
        case EntryKind::directory: return extract_directory(run);
        case EntryKind::file: return extract_file(run);
        case EntryKind::symlink:
            // Else a file holding the link text.
            if (run.options.preserve && platform::makes_symlinks()) return extract_symlink(run);
            return extract_file(run);
        case EntryKind::special:
            if (run.options.preserve && platform::is_superuser() && is_device_or_fifo(run.header.c_mode))
                return make_special(run);
            return pass_over_special(run);
    }
    return Step::go_on;
}

}  // namespace

const EntrySink kDirectorySink{make_entry};

}  // namespace pondrel
