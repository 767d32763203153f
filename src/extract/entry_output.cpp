#include "extract/entry_output.h"

#include <algorithm>
#include <cstring>

#include "streams/compressed_stream.h"
#include "core/run_end.h"
#include "core/run_state.h"
#include "extract/crlf_copy.h"
#include "extract/data_copy.h"
#include "extract/entry_kind.h"
#include "extract/entry_paths.h"
#include "extract/hard_links.h"
#include "extract/name_safety.h"
#include "extract/recovery.h"
#include "extract/translate.h"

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

void move_on(SourceWindow& w, uint32_t n) {
    w.pos += n;
    w.offset += n;
}

void move_to_data(SourceWindow& w, const EntryHeader& h) {
    move_on(w, kHeaderSize + h.name_span);
    move_on(w, static_cast<uint32_t>((4 - w.offset % 4) % 4));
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
    uint32_t owed = h.data_size;
    uint32_t piece = std::min(owed, w.left());
    for (;;) {
        if (piece > 0) {
            unsigned char* data = w.bytes + w.pos;
            translate_piece(run.table, h.name, data, piece);
            uint32_t put = target != platform::kNoHandle ? platform::write_bytes(target, data, piece) : piece;
            if (put < piece) return write_failed(run);
            move_on(w, piece);
            owed -= piece;
        }
        if (owed == 0) break;
        // A window that is not full ended with the source, or with a read
        // that failed after some bytes: reading on tells which.
        if (!w.full() && w.pos == w.valid && !unpacking(run)) {
            if (refill(run) == Step::end) return Step::end;
            piece = std::min(owed, w.left());
            if (piece > 0) continue;
        }
        // More is owed, so the piece must have run to the window's very end;
        // anything else means the source ended inside the data.
        if (w.pos != kWindowSize) {
            // Unpacked bytes that end inside the data leave what came out.
            if (unpacking(run)) break;
            say("Error: Inconsistence in program variables - P1\n"
                "Action: Analize program source file \n");
            return fatal_stop(run);
        }
        if (copy_past_window(run, target, owed) == Step::end) return Step::end;
        piece = std::min(owed, w.left());
    }
    if (target != platform::kNoHandle) {
        if (!platform::close_target(target)) return write_failed(run);
        ++run.counts.files_made;
    }
    return Step::go_on;
}

}  // namespace

Step extract_directory(Run& run) {
    const EntryHeader& h = run.header;
    say_format("Creating directory: %s \n", h.name);
    if (!refuse_name(run) && make_directory_entry(run) == Made::stopped) return Step::end;
    // The padding is not skipped: the next scan passes over it.
    if (h.c_filesize == 0) {
        move_on(run.window, kHeaderSize + h.name_span);
        return Step::go_on;
    }
    move_to_data(run.window, h);
    return copy_data(run, platform::kNoHandle);
}

Step extract_file(Run& run) {
    SourceWindow& w = run.window;
    const EntryHeader& h = run.header;
    move_to_data(w, h);
    say_format("Extracting: %s - %lu+%lu bytes, abs %llu %llx\n", h.name,
               static_cast<unsigned long>(h.c_filesize), static_cast<unsigned long>(h.c_namesize),
               static_cast<unsigned long long>(w.offset), static_cast<unsigned long long>(w.offset));
    DataEnd data_end = find_data_end(run);
    platform::Handle target = platform::kNoHandle;
    if (!refuse_name(run)) {
        Made made = Made::ok;
        target = open_entry_target(run, made);
        if (made == Made::stopped) return Step::end;
    }
    bool made_target = target != platform::kNoHandle;
    Step copied = data_end == DataEnd::crlf ? copy_crlf_data(run, target) : copy_data(run, target);
    if (copied == Step::end || pass_found_padding(run) == Step::end) return Step::end;
    if (made_target && is_linked_file(h)) link_set_member(run);
    return Step::go_on;
}

Step pass_over_special(Run& run) {
    const EntryHeader& h = run.header;
    say_format("Note: Special file not made - %s \n", h.name);
    ++run.counts.not_made;
    move_to_data(run.window, h);
    return copy_data(run, platform::kNoHandle);
}

}  // namespace pondrel
