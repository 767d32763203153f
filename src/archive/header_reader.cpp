#include "archive/header_reader.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "streams/compressed_stream.h"
#include "archive/damaged_fields.h"
#include "archive/damaged_signature.h"
#include "archive/header_layout.h"
#include "archive/look_ahead.h"
#include "archive/salvage.h"
#include "archive/well_formed.h"
#include "archive/source_window.h"
#include "streams/bzip2_frontier.h"
#include "streams/damage_record.h"
#include "streams/stream_magic.h"
#include "streams/trial_checks.h"
#include "core/run_end.h"
#include "core/run_state.h"

namespace pondrel {

namespace {

inline constexpr uint32_t kWarnAfter = 100000;  // positions passed without a header
inline constexpr uint32_t kMaxNameLength = kNameBufferSize - 1;

int hex_digit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// 0 when `p` starts no signature, else the last magic character.
unsigned char signature_at(const SourceWindow& w, uint32_t p) {
    if (w.valid - p < 6) return 0;
    const unsigned char* b = w.bytes + p;
    if (b[0] != '0' || b[1] != '7' || b[2] != '0' || b[3] != '7' || b[4] != '0') return 0;
    return (b[5] == '1' || b[5] == '2' || b[5] == '7') ? b[5] : 0;
}

// The old ASCII layout's 76-byte header: its signature, then 70 octal digits.
// Anything else after 070707 is a newc header whose signature was damaged
// (a newc mode field always holds an 8, a 9 or a letter), read as one.
bool is_old_ascii_header(const SourceWindow& w, uint32_t at) {
    constexpr uint32_t kOldFields = 70;
    uint32_t end = std::min<uint32_t>(w.valid, at + 6 + kOldFields);
    for (uint32_t p = at + 6; p < end; ++p)
        if (w.bytes[p] < '0' || w.bytes[p] > '7') return false;
    return true;
}

inline constexpr uint32_t kFieldCount = 13;
// A header keeps its place with a field or two damaged, where the recovery
// rules take it back; bytes after a signature with more fields than this not
// hex digits are text that happens to hold one (a kernel's string table).
inline constexpr uint32_t kMostDamagedFields = kFieldCount / 2;

bool is_hex_field(const unsigned char* field) {
    for (uint32_t i = 0; i < kNumberWidth; ++i)
        if (hex_digit(field[i]) < 0) return false;
    return true;
}

// Judged by the fields in the window, so a header cut off by the end of the
// data is still one.
bool is_text_after_signature(const SourceWindow& w, uint32_t p) {
    uint32_t damaged = 0;
    for (uint32_t i = 0; i < kFieldCount; ++i) {
        uint32_t at = p + 6 + i * kNumberWidth;
        if (w.valid - at < kNumberWidth) break;
        if (!is_hex_field(w.bytes + at)) ++damaged;
    }
    return damaged > kMostDamagedFields;
}

// What one scan passed over that was neither the padding owed after the
// entry before it nor the NUL blocks after a trailer: junk worth a note.
struct PassedBytes {
    uint32_t padding_left;  // alignment bytes still owed by the entry before
    bool trailer_fill;      // still in the NUL run after a trailer
    uint64_t junk;
    // Of the junk, the positions that count toward the warning: not the bytes damage took.
    uint64_t toward_warning;
    // After a resume across bytes of unknown length the alignment owed is
    // none: --salvage keeps those bytes with the rest.
    bool owed_kept = false;
};

// Each warning block stands for this many positions passed without a header.
inline constexpr uint64_t kBlockSpan = uint64_t(kWarnAfter) + 1;

// Counts positions the scan passed over, warning each time the count runs
// past the limit since the scan began or since the last warning. A quiet run
// warns once a stretch; report_skipped tells it the rest.
void count_passed(Run& run, PassedBytes& p, uint32_t more) {
    uint64_t warned = p.toward_warning / kBlockSpan;
    p.toward_warning += more;
    uint64_t due = p.toward_warning / kBlockSpan;
    if (run.options.quiet) due = std::min<uint64_t>(due, 1);
    for (; warned < due; ++warned) {
        say(Line::signature_lost);
        warning_pause(run);
    }
}

// Bytes of [from, to) that the stream gave: those the damage took were
// warned of once, where it was met, not again for every 100000 of them.
uint32_t came_out(const Run& run, uint32_t from, uint32_t to) {
    uint64_t lost = lost_between(run, fed_offset(run, from), fed_offset(run, to));
    return to - from - static_cast<uint32_t>(lost);
}

// Scans [from, limit) for a signature or the magic of a compressed stream;
// given `trying`, only one whose header bytes in the window do not refuse
// it, as its trial would end at once.
uint32_t scan_for_packed(const SourceWindow& w, uint32_t from, uint32_t limit, const Run* trying = nullptr) {
    Bzip2Frontier frontier;
    for (uint32_t p = from; p < limit; ++p) {
        unsigned char c = w.bytes[p];
        if (c == '0' && signature_at(w, p)) return p;
        if (!may_start_packing(c)) continue;
        Packing k = packing_at(w.bytes + p, w.valid - p);
        if (k == Packing::none) continue;
        if (!trying) return p;
        // Bytes passed on the way only end the stretch after a start or a
        // trailer, so the place as it stands now is the most lenient.
        const StreamRecord& s = trying->stream;
        bool searched = w.offset + (p - w.pos) < s.searched_to[static_cast<int>(k)];
        if (window_may_hold(w.bytes + p, w.valid - p, k, searched, s.at_boundary, &frontier)) return p;
    }
    return limit;
}

// Scans [pos, limit) for a signature; returns where it starts, or limit.
// Inside unpacked bytes a compressed stream is not unpacked again.
uint32_t scan_window(const Run& run, uint32_t limit) {
    const SourceWindow& w = run.window;
    if (!unpacking(run)) return scan_for_packed(w, w.pos, limit, &run);
    uint32_t p = w.pos;
    while (p < limit) {
        const void* zero = std::memchr(w.bytes + p, '0', limit - p);
        if (!zero) return limit;
        p = static_cast<uint32_t>(static_cast<const unsigned char*>(zero) - w.bytes);
        if (signature_at(w, p)) return p;
        ++p;
    }
    return limit;
}

// Returns where in `bytes` what --salvage keeps of them begins.
uint32_t count_junk(PassedBytes& p, const unsigned char* bytes, uint32_t n) {
    uint32_t owed = std::min(p.padding_left, n);
    p.padding_left -= owed;
    uint32_t i = owed;
    if (p.trailer_fill) {
        while (i < n && bytes[i] == 0) ++i;
        if (i < n) p.trailer_fill = false;
    }
    p.junk += n - i;
    return p.owed_kept && i == owed ? 0 : i;
}

// Counts `n` bytes as passed over, the first at offset `at`, and
// hands what is no padding to --salvage.
void pass_junk(Run& run, PassedBytes& p, const unsigned char* bytes, uint32_t n, uint64_t at) {
    uint32_t from = count_junk(p, bytes, n);
    if (run.options.salvage) keep_passed(run, bytes + from, n - from, at + from);
}

// One note when the scan stops passing bytes, at a header, a compressed
// archive or the end.
void say_skipped(Run& run, const PassedBytes& p, uint64_t offset) {
    run.counts.skipped += p.junk;
    say(Line::skipped, static_cast<unsigned long long>(p.junk),
               static_cast<unsigned long long>(offset), static_cast<unsigned long long>(offset));
    // A quiet run printed the block once for the stretch: what came after it, counted as the blocks count.
    if (run.options.quiet && p.toward_warning >= 2 * kBlockSpan)
        say(Line::junk_more,
                           static_cast<unsigned long long>(p.toward_warning - kBlockSpan));
}

// The stretch ends: its note, then what --salvage kept of it.
void report_skipped(Run& run, const PassedBytes& p, uint64_t offset) {
    if (p.junk > 0) say_skipped(run, p, offset);
    if (run.options.salvage) end_kept_stretch(run);
}

// The scan starts afresh inside a stream or after one; NULs after a stream
// are padding between archives, not junk.
void start_over(PassedBytes& junk) { junk = PassedBytes{0, true, 0, 0}; }

// A byte that looked like a start but is junk like any other.
void pass_one_byte(Run& run, PassedBytes& junk) {
    SourceWindow& w = run.window;
    pass_junk(run, junk, w.bytes + w.pos, 1, w.offset);
    count_passed(run, junk, 1);
    note_passed(run, w.bytes + w.pos, 1);
    ++w.pos;
    ++w.offset;
}

// At the magic of a compressed stream: its archive is unpacked, or a stream
// holding none passed over, or the magic is junk like any other byte.
Step meet_stream(Run& run, PassedBytes& junk) {
    SourceWindow& w = run.window;
    uint64_t at = w.offset;
    unsigned char first = w.bytes[w.pos];
    Unpacking tried = try_unpacking(run, packing_at(w.bytes + w.pos, w.valid - w.pos));
    if (tried == Unpacking::stopped) return Step::end;
    if (tried == Unpacking::read_again) {
        pass_junk(run, junk, &first, 1, at);
        count_passed(run, junk, 1);
        return Step::go_on;
    }
    if (tried == Unpacking::over_cap_scanned) announce_stream(run, tried);
    if (tried == Unpacking::not_archive || tried == Unpacking::over_cap_scanned) {
        pass_one_byte(run, junk);
        return Step::go_on;
    }
    // Damage met after it showed it holds no archive: what it took is junk.
    if (tried == Unpacking::passed_damaged) {
        junk.junk += run.stream.taken;
        junk.trailer_fill = false;
        return Step::go_on;
    }
    report_skipped(run, junk, at);
    announce_stream(run, tried);
    if (tried == Unpacking::opened) run.found_archive = true;
    start_over(junk);
    return Step::go_on;
}

// Text that holds a signature is no header. Bytes the damage took are NUL
// and never part of a header; after a stream that ended at damage, only a
// sound header is one, since its compressed rest may spell a signature
// anywhere.
bool usable_signature(Run& run, uint32_t at) {
    const SourceWindow& w = run.window;
    if (is_text_after_signature(w, at)) return false;
    if (unpacking(run)) {
        if (run.stream.damage.lost.empty()) return true;
        uint32_t namesize = w.valid - at >= kHeaderSize ? parse_header_number(w.bytes + at + kNamesizeAt, 8) : 0;
        uint64_t reach = std::min<uint64_t>(w.valid - at, uint64_t(kHeaderSize) + namesize);
        uint64_t from = fed_offset(run, at);
        return lost_between(run, from, from + reach) == 0;
    }
    if (!run.stream.strict_after) return true;
    begin_look_ahead(run, at);
    HeaderLook h = look_at_header(run, at, false);
    if (!h.well_formed) return false;
    Peek next = peek(run, h.next, 6);
    bool ends = next.count == 0 && next.source_ends;
    bool unseen = next.count < 6 && !next.source_ends;
    if (!h.trailer && !ends && !unseen && !is_signature(next.bytes)) return false;
    run.stream.strict_after = false;
    return true;
}

// The first header after a resume across bytes of unknown length stands
// where the writer aligned it, so the offset counted there is made so.
void align_offset(Run& run) {
    SourceWindow& w = run.window;
    if (unpacking(run) && take_realign(run)) {
        w.offset = (w.offset + 3) / 4 * 4;
        return;
    }
    while (w.offset % 4 != 0) {
        say(Line::position_adjusted);
        ++w.offset;
        ++w.drift;
    }
}

uint32_t field_at(const unsigned char* header, uint32_t have, uint32_t at) {
    uint32_t size = have > at ? std::min(kNumberWidth, have - at) : 0;
    return parse_header_number(header + std::min(have, at), size);
}

}  // namespace

uint32_t parse_header_number(const unsigned char* field, uint32_t size) {
    return read_header_number(field, size).value;
}

HeaderNumber read_header_number(const unsigned char* field, uint32_t size) {
    uint32_t i = 0;
    while (i < size && (field[i] == ' ' || (field[i] >= 9 && field[i] <= 13))) ++i;
    bool negative = false;
    if (i < size && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
    if (i + 1 < size && field[i] == '0' && (field[i + 1] == 'x' || field[i + 1] == 'X')) i += 2;
    uint32_t value = 0;
    uint32_t first_digit = i;
    for (; i < size; ++i) {
        int d = hex_digit(field[i]);
        if (d < 0) break;
        value = value * 16 + static_cast<uint32_t>(d);
    }
    return {negative ? 0u - value : value, i, i - first_digit};
}

Step pass_cut_header(Run& run) {
    SourceWindow& w = run.window;
    // Cut by a fault, not by the end: reading on finds the rest or fails.
    if (w.cut_short) return compact(run);
    if (unpacking(run)) {
        w.offset += w.left();
        w.pos = w.valid;
        run.counts.lost = true;
        return Step::go_on;
    }
    say(Line::truncated);
    return fatal_stop(run);
}

bool archive_ahead(const SourceWindow& w) {
    // Old ASCII headers start no archive of ours, and text holding a signature none.
    for (uint32_t p = scan_for_packed(w, w.pos, w.valid); p < w.valid; p = scan_for_packed(w, p + 1, w.valid)) {
        unsigned char magic = signature_at(w, p);
        if (magic != '7' && !(magic != 0 && is_text_after_signature(w, p))) return true;
    }
    return false;
}

Scan find_next_header(Run& run, bool after_trailer) {
    SourceWindow& w = run.window;
    PassedBytes junk{static_cast<uint32_t>((4 - w.offset % 4) % 4), after_trailer, 0, 0};
    junk.owed_kept = unpacking(run) && resumed_unknown_at(run, fed_offset(run, w.pos));
    bool due = std::exchange(run.header_due, false);
    for (;;) {
        // Top a full window up before a header could cross its end, so every
        // header found has its name and padding in the window with it.
        if (w.full() && w.left() < kHeaderReach && compact(run) == Step::end) return Scan::stopped;
        if (std::exchange(due, false) && take_damaged_signature(run)) {
            if (unpacking(run)) say_resumes_before(run, fed_offset(run, w.pos));
            return Scan::found;
        }
        if (w.pos >= w.valid) {
            if (refill(run) == Step::end) return Scan::stopped;
            if (w.valid == 0) {
                // Named by where the data truly ends, not by the aligned offsets.
                report_skipped(run, junk, w.offset - w.drift);
                if (!unpacking(run)) return Scan::end_of_data;
                // The end of unpacked bytes: the outer source goes on after the stream.
                end_unpacking(run);
                start_over(junk);
            }
            continue;
        }
        uint32_t limit = w.full() ? w.valid - kHeaderReach + 1 : w.valid;
        // A window cut short may end inside a signature or a stream's magic:
        // its last bytes are scanned again with those that follow.
        if (w.cut_short) limit = w.valid - std::min(w.left(), kLongestMagic - 1);
        uint32_t at = scan_window(run, limit);
        uint64_t junk_before = junk.junk;
        pass_junk(run, junk, w.bytes + w.pos, at - w.pos, w.offset);
        if (run.ended) return Scan::stopped;
        // Padding, and the NULs that fill a block or a partition after a
        // trailer, are no junk: they count toward no warning.
        uint64_t fill = (at - w.pos) - (junk.junk - junk_before);
        uint32_t came = came_out(run, w.pos, at);
        count_passed(run, junk, came > fill ? came - static_cast<uint32_t>(fill) : 0);
        note_passed(run, w.bytes + w.pos, at - w.pos);
        w.offset += at - w.pos;
        w.pos = at;
        if (at == limit) {
            if (w.cut_short && compact(run) == Step::end) return Scan::stopped;
            continue;
        }
        if (!signature_at(w, at)) {
            if (meet_stream(run, junk) == Step::end) return Scan::stopped;
            continue;
        }
        if (!usable_signature(run, at)) {
            pass_one_byte(run, junk);
            continue;
        }
        if (unpacking(run)) say_resumes_before(run, fed_offset(run, at));
        report_skipped(run, junk, w.offset);
        run.found_archive = true;
        if (w.bytes[at + 5] == '7' && is_old_ascii_header(w, at)) {
            say(Line::old_format);
            fatal_stop(run);
            return Scan::stopped;
        }
        align_offset(run);
        return Scan::found;
    }
}

namespace {

// A name too long to keep may well run past a full window: the entry is
// refused, and passed by its sizes, so nothing hides in the rest of it.
bool passes_by_its_size(const SourceWindow& w, const EntryHeader& h, uint64_t name_end) {
    return h.name_too_long && h.c_namesize > kNameBufferSize && (w.full() || w.cut_short) &&
           name_end - w.valid < kWindowSize;
}

}  // namespace

void decode_header(Run& run) {
    const SourceWindow& w = run.window;
    EntryHeader& h = run.header;
    const unsigned char* header = w.bytes + w.pos;
    uint32_t have = w.left();

    h.c_ino = field_at(header, have, kInoAt);
    h.c_mode = field_at(header, have, kModeAt);
    h.c_nlink = field_at(header, have, kNlinkAt);
    h.c_filesize = field_at(header, have, kFilesizeAt);
    h.c_devmajor = field_at(header, have, kDevmajorAt);
    h.c_devminor = field_at(header, have, kDevminorAt);
    h.c_uid = field_at(header, have, kUidAt);
    h.c_gid = field_at(header, have, kGidAt);
    h.c_mtime = field_at(header, have, kMtimeAt);
    h.c_rdevmajor = field_at(header, have, kRdevmajorAt);
    h.c_rdevminor = field_at(header, have, kRdevminorAt);
    h.c_namesize = field_at(header, have, kNamesizeAt);
    h.c_check = field_at(header, have, kCheckAt);
    h.has_check = have >= 6 && std::memcmp(header, "070702", 6) == 0;
    h.header_at = w.pos;

    // A full window always holds a header's whole reach, so a name that
    // runs into the end of the data was cut off with the source.
    uint32_t there = have > kHeaderSize ? have - kHeaderSize : 0;
    uint32_t room = std::min(there, kNameBufferSize);
    const unsigned char* name = header + std::min(have, kHeaderSize);
    const void* nul = std::memchr(name, 0, room);
    h.cut_off = have < kHeaderSize || (!nul && room < kNameBufferSize);
    h.name_too_long = !nul && !h.cut_off;
    h.name_length = nul ? static_cast<uint32_t>(static_cast<const unsigned char*>(nul) - name)
                        : std::min(room, kMaxNameLength);
    std::memcpy(h.name, name, h.name_length);
    h.name[h.name_length] = '\0';

    // A name size that reaches past the data cannot be right (a real name
    // always fits a topped-up window): move by the name as found instead.
    uint64_t name_end = uint64_t(w.pos) + kHeaderSize + h.c_namesize;
    h.name_span = name_end <= w.valid || passes_by_its_size(w, h, name_end) ? h.c_namesize : h.name_length + 1;

    if (nul) mend_name_size(run);
    mend_file_size(run);
    if (run.largest_size < h.c_filesize) run.largest_size = h.c_filesize;
    h.data_size = h.c_filesize;
}

}  // namespace pondrel
