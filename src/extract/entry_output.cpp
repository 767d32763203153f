#include "extract/entry_output.h"

#include <algorithm>
#include <cstring>

#include "core/run_end.h"
#include "core/run_state.h"
#include "extract/made_dirs.h"
#include "extract/name_safety.h"
#include "extract/translate.h"

namespace pondrel {

namespace {

Step make_dir_path(Run& run) {
    platform::DirResult made = platform::make_directory(run.dir_path);
    if (made.status != platform::DirStatus::failed) return Step::go_on;
    say_format("Error: Directory can not be created - %ld\n", made.error);
    return fatal_stop(run);
}

// Makes every parent on the name's path, whether or not the archive listed
// it, so entries out of order still land where they belong. Parents this run
// already asked for are skipped: the answer could only be that they exist.
Step make_parents(Run& run) {
    const EntryHeader& h = run.header;
    uint32_t longest = 0;
    bool has_parent = false;
    for (uint32_t i = 0; i < h.name_length; ++i) {
        if (!platform::is_separator(h.name[i])) continue;
        has_parent = true;
        longest = i;
        if (already_made(run.made_dirs, h.name, i)) continue;
        std::memcpy(run.dir_path, h.name, i);
        run.dir_path[i] = '\0';
        if (make_dir_path(run) == Step::end) return Step::end;
    }
    if (!has_parent) return Step::go_on;
    // The directory path ends on the longest parent, skipped or not.
    std::memcpy(run.dir_path, h.name, longest);
    run.dir_path[longest] = '\0';
    if (!already_made(run.made_dirs, h.name, longest)) remember_made(run.made_dirs, h.name, longest);
    return Step::go_on;
}

bool refuse_unsafe_name(Run& run) {
    if (!is_unsafe_name(run.header.name)) return false;
    ++run.counts.not_made;
    say_format("Error: Unsafe name refused - %s \n", run.header.name);
    warning_pause(run);
    return true;
}

void move_on(SourceWindow& w, uint32_t n) {
    w.pos += n;
    w.offset += n;
}

platform::Handle open_target(Run& run) {
    const char* name = run.header.name;
    platform::Handle target = platform::open_target_replacing(name);
    if (target != platform::kNoHandle) return target;
    ++run.counts.not_made;
    say("Error: Target - fail to create\n"
        "Note: It's a bad practice to have file 'file' and directory 'FILE' at the same directory\n"
        "Note: Process will continue as if file was created\n");
    warning_pause(run);
    return platform::kNoHandle;
}

enum class Kernel { declined, moved, stopped };

// Data that would only pass through the window untouched is moved by the
// kernel instead: every whole window but the last, which is then read as a
// refill would have read it, so window, offset and any P1 stop stay the same.
Kernel move_whole_windows(Run& run, platform::Handle target, uint32_t& owed) {
    uint32_t whole = (owed - 1) / kWindowSize * kWindowSize;
    if (whole == 0 || target == platform::kNoHandle || run.table.active || !source_is_file(run))
        return Kernel::declined;
    int64_t moved = platform::copy_source_to_target(run.source, target, whole);
    if (moved == platform::kCopyDeclined) return Kernel::declined;
    uint32_t n = static_cast<uint32_t>(moved);
    run.window.offset += n;
    owed -= n;
    return refill_consumed(run, n % kWindowSize) == Step::end ? Kernel::stopped : Kernel::moved;
}

// Writes the data straight out of the window, piece by piece; with no target
// the data is passed over as if written.
Step copy_data(Run& run, platform::Handle target) {
    SourceWindow& w = run.window;
    const EntryHeader& h = run.header;
    // Padding that spills past a full window's end lies at the next one's front.
    if (w.full() && w.pos > w.valid) {
        uint32_t spill = w.pos - w.valid;
        if (refill(run) == Step::end) return Step::end;
        w.pos = spill;
    }
    uint32_t owed = h.c_filesize;
    uint32_t piece = std::min(owed, w.left());
    for (;;) {
        if (piece > 0) {
            unsigned char* data = w.bytes + w.pos;
            translate_piece(run.table, h.name, data, piece);
            uint32_t put = target != platform::kNoHandle ? platform::write_bytes(target, data, piece) : piece;
            if (put < piece) {
                say("Error: Target - fail to write required data\n");
                return fatal_stop(run);
            }
            move_on(w, piece);
            owed -= piece;
        }
        if (owed == 0) break;
        // More is owed, so the piece must have run to the window's very end;
        // anything else means the source ended inside the data.
        if (w.pos != kWindowSize) {
            say("Error: Inconsistence in program variables - P1\n"
                "Action: Analize program source file \n");
            return fatal_stop(run);
        }
        Kernel moved = move_whole_windows(run, target, owed);
        if (moved == Kernel::stopped) return Step::end;
        if (moved == Kernel::declined && refill(run) == Step::end) return Step::end;
        piece = std::min(owed, w.left());
    }
    if (target != platform::kNoHandle) {
        platform::close_handle(target);
        ++run.counts.files_made;
    }
    return Step::go_on;
}

}  // namespace

Step extract_directory(Run& run) {
    const EntryHeader& h = run.header;
    say_format("Creating directory: %s \n", h.name);
    if (!refuse_unsafe_name(run)) {
        if (make_parents(run) == Step::end) return Step::end;
        std::memcpy(run.dir_path, h.name, h.name_length + 1);
        // The trailer is an entry of size 0 too, but no directory.
        if (std::strcmp(h.name, "TRAILER!!!") != 0) {
            if (!already_made(run.made_dirs, h.name, h.name_length)) {
                if (make_dir_path(run) == Step::end) return Step::end;
                remember_made(run.made_dirs, h.name, h.name_length);
            }
            ++run.counts.dirs_made;
        }
    }
    // The padding is not skipped: the next scan passes over it.
    move_on(run.window, kHeaderSize + h.name_span);
    return Step::go_on;
}

Step extract_file(Run& run) {
    SourceWindow& w = run.window;
    const EntryHeader& h = run.header;
    move_on(w, kHeaderSize + h.name_span);
    move_on(w, static_cast<uint32_t>((4 - w.offset % 4) % 4));
    say_format("Extracting: %s - %lu+%lu bytes, abs %llu %llx\n", h.name,
               static_cast<unsigned long>(h.c_filesize), static_cast<unsigned long>(h.c_namesize),
               static_cast<unsigned long long>(w.offset), static_cast<unsigned long long>(w.offset));
    platform::Handle target = platform::kNoHandle;
    if (!refuse_unsafe_name(run)) {
        if (make_parents(run) == Step::end) return Step::end;
        target = open_target(run);
    }
    return copy_data(run, target);
}

}  // namespace pondrel
