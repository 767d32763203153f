#include "extract/entry_data.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "archive/header_layout.h"
#include "archive/salvage.h"
#include "archive/source_window.h"
#include "core/run_end.h"
#include "extract/crlf_copy.h"
#include "extract/data_copy.h"
#include "extract/entry_kind.h"
#include "extract/entry_report.h"
#include "extract/translate.h"
#include "extract/watched_data.h"
#include "streams/damage_record.h"

namespace pondrel {

namespace {

void move_on(SourceWindow& w, uint32_t n) {
    w.pos += n;
    w.offset += n;
}

}  // namespace

bool text_ends_in(const unsigned char* data, uint32_t& piece) {
    const void* nul = std::memchr(data, 0, piece);
    if (!nul) return false;
    piece = static_cast<uint32_t>(static_cast<const unsigned char*>(nul) - data);
    return true;
}

namespace {

// Writes the data straight out of the window, piece by piece; with no target
// the data is passed over as if written. A link's text is written up to its
// first NUL and the rest passed over.
Step copy_data(Run& run, platform::Handle target) {
    if (reach_data(run) == Step::end) return Step::end;
    return copy_data_on(run, target, run.header.data_size);
}

}  // namespace

Step reach_data(Run& run) {
    SourceWindow& w = run.window;
    // Padding that spills past a full window's end lies at the next one's front.
    if (spills_past(w) && refill_past_spill(run) == Step::end) return Step::end;
    run.header.cut_short = false;
    return Step::go_on;
}

Step put_piece(Run& run, platform::Handle& target, uint32_t piece) {
    SourceWindow& w = run.window;
    const EntryHeader& h = run.header;
    unsigned char* data = w.bytes + w.pos;
    if (run.salvage.entry_data) keep_passed(run, data, piece, w.offset);
    sum_data(run, data, piece);
    uint32_t kept = piece;
    bool text_ended = target != platform::kNoHandle && is_symlink(h) && text_ends_in(data, kept);
    translate_piece(run.table, h.name, data, kept);
    keep_lost_bytes_nul(run, data, fed_offset(run, w.pos), kept);
    if (run.link_text.keep) keep_link_text(run.link_text, data, kept);
    long error = 0;
    uint32_t put = target != platform::kNoHandle ? platform::write_bytes(target, data, kept, &error) : kept;
    if (put < kept) return write_failed(run, error);
    if (text_ended) target = platform::kNoHandle;
    move_on(w, piece);
    return Step::go_on;
}

namespace {

Step copy_pieces(Run& run, platform::Handle target, uint32_t owed) {
    SourceWindow& w = run.window;
    const bool link_text = target != platform::kNoHandle && is_symlink(run.header);
    uint32_t piece = std::min(owed, w.left());
    for (;;) {
        if (piece > 0) {
            if (put_piece(run, target, piece) == Step::end) return Step::end;
            owed -= piece;
        }
        if (owed == 0) break;
        // A window that is not full ended with the source, or with a read
        // that failed after some bytes: reading on tells which.
        if (!w.full() && w.pos == w.valid && (data_ends_with_source(run) || w.cut_short)) {
            if (refill(run) == Step::end) return Step::end;
            piece = std::min(owed, w.left());
            if (piece > 0) continue;
        }
        // More is owed, so the piece must have run to the window's very end;
        // anything else means the source ended inside the data.
        if (w.pos != kWindowSize) {
            // Unpacked bytes that end inside the data leave what came out.
            if (!data_ends_with_source(run)) {
                cut_short(run);
                break;
            }
            say(Line::inconsistence);
            return fatal_stop(run);
        }
        // A link's text not yet ended, and data kept beneath lost+found, are
        // looked at window by window.
        if ((link_text && target != platform::kNoHandle) || run.salvage.entry_data) {
            if (refill(run) == Step::end) return Step::end;
        } else if (copy_past_window(run, target, owed) == Step::end) {
            return Step::end;
        }
        piece = std::min(owed, w.left());
    }
    return Step::go_on;
}

}  // namespace

// A run that ends inside the data leaves the file cut, whatever ended it.
Step copy_data_on(Run& run, platform::Handle target, uint32_t owed) {
    Step step = copy_pieces(run, target, owed);
    if (step == Step::end) report_mark(kMarkCut);
    return step;
}

void cut_short(Run& run) {
    run.header.cut_short = true;
    run.counts.lost = true;
    report_mark(kMarkCut);
}

// The text ends at its first NUL, as a link made of it would.
void keep_link_text(LinkText& link, const unsigned char* data, uint32_t n) {
    if (const void* nul = std::memchr(data, 0, n)) {
        n = static_cast<uint32_t>(static_cast<const unsigned char*>(nul) - data);
        link.keep = false;
    }
    uint32_t room = kNameBufferSize - 1 - link.length;
    uint32_t kept = std::min(n, room);
    std::memcpy(link.text + link.length, data, kept);
    link.length += kept;
    link.text[link.length] = '\0';
}

void pass_name(SourceWindow& w, const EntryHeader& h) { move_on(w, kHeaderSize + h.name_span); }

void move_to_data(SourceWindow& w, const EntryHeader& h) {
    move_on(w, kHeaderSize + h.name_span);
    move_on(w, static_cast<uint32_t>((4 - w.offset % 4) % 4));
}

Step copy_entry_data(Run& run, platform::Handle target, DataEnd end) {
    if (end == DataEnd::watched) return copy_watched_data(run, target);
    return end == DataEnd::crlf ? copy_crlf_data(run, target) : copy_data(run, target);
}

Step pass_data(Run& run, bool keep) {
    DataEnd end = find_data_end(run);
    run.salvage.entry_data = keep && run.options.salvage && run.header.data_size > 0;
    Step step = copy_entry_data(run, platform::kNoHandle, end);
    if (std::exchange(run.salvage.entry_data, false)) end_kept_stretch(run);
    if (step == Step::end || run.ended) return Step::end;
    return pass_found_padding(run);
}

Step pass_over_data(Run& run, bool keep) {
    move_to_data(run.window, run.header);
    return pass_data(run, keep);
}

Step pass_over_entry(Run& run, EntryKind kind, bool keep) {
    const EntryHeader& h = run.header;
    if (kind == EntryKind::directory && h.c_filesize == 0) {
        pass_name(run.window, h);
        return Step::go_on;
    }
    return pass_over_data(run, keep && (kind == EntryKind::directory || kind == EntryKind::special));
}

void say_entry_line(const Run& run) {
    const EntryHeader& h = run.header;
    report_header_entry(run, run.window.offset);
    say_extracting(h.name, h.c_filesize, h.c_namesize, run.window.offset);
}

void say_extracting(const char* name, uint32_t file_size, uint32_t name_size, uint64_t offset) {
    say(Line::extracting, name, static_cast<unsigned long>(file_size),
               static_cast<unsigned long>(name_size), static_cast<unsigned long long>(offset),
               static_cast<unsigned long long>(offset));
}

namespace {

// Archivers write 0 as the sum of a link, a directory or a device: only a
// regular file's (or one of no type at all) is a sum of its data.
bool sums_its_data(const EntryHeader& h) {
    uint32_t type = h.c_mode & kTypeBits;
    return h.has_check && (type == kRegularType || type == 0);
}

}  // namespace

void note_damaged_data(Run& run, uint64_t data_from) {
    const EntryHeader& h = run.header;
    uint64_t data_to = fed_offset(run, run.window.pos);
    uint64_t lost = data_lost_to_damage(run, data_from, data_to);
    if (lost > 0) {
        say(Line::lost_to_damage, h.name,
                   static_cast<unsigned long long>(lost));
        ++run.counts.lost_files;
        report_lost_bytes(lost);
    }
    if (sums_its_data(h)) report_mark(run.data_sum != h.c_check ? kMarkChecksumFailed : kMarkChecksumPassed);
    if (sums_its_data(h) && run.data_sum != h.c_check) {
        say(Line::fails_checksum, h.name);
        run.counts.lost = true;
    }
    await_check(run, h.name, data_from, data_to, !data_whole(h));
}

}  // namespace pondrel
