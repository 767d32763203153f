#include "streams/outer_source.h"

#include <algorithm>
#include <cstring>

#include "core/progress.h"
#include "streams/stream_decoder.h"

namespace pondrel {

int64_t stream_start_in_file(Run& run) {
    StreamRecord& s = run.stream;
    if (s.start_in_file >= 0 || !run.source_id.known) return s.start_in_file;
    int64_t at = platform::file_position(run.source);
    if (at == platform::kNoPosition) return -1;
    // Every byte from the first on was taken or is held unread in the outer bytes.
    int64_t start = at - int64_t(s.outer.left()) - int64_t(s.taken);
    if (start >= 0) s.start_in_file = start;
    return s.start_in_file;
}

namespace {

// Reads stop here: a block of the largest kind fits.
inline constexpr uint32_t kOuterLimit = kOuterReach;
// Bytes read ahead start no lower than this, so a trial can put the window's
// bytes in front of them without moving them.
inline constexpr uint32_t kFront = kWindowSize;
inline constexpr uint32_t kOuterCapacity = kFront + kOuterLimit;
inline constexpr uint32_t kOuterChunk = 64u << 10;

// Room for `need` bytes; it grows only for formats whose blocks are large.
void ensure_room(OuterBytes& o, uint32_t need) {
    if (need <= o.capacity) return;
    uint32_t grown =
        std::max(need, std::min(kOuterCapacity, std::max(2 * o.capacity, kFront + kWindowSize + kOuterChunk)));
    auto* bytes = new unsigned char[grown];
    if (o.valid > 0) std::memcpy(bytes, o.bytes, o.valid);
    delete[] o.bytes;
    o.bytes = bytes;
    o.capacity = grown;
}

// Moves the bytes still needed to the front, so reads have room behind them
// and a trial room before them.
void to_front(OuterBytes& o) {
    uint32_t left = o.left();
    ensure_room(o, kFront + left);
    std::memmove(o.bytes + kFront, o.bytes + o.pos, left);
    o.valid = kFront + left;
    o.pos = kFront;
}

void drop_used(OuterBytes& o) {
    if (!o.keep_all && o.pos != kFront) to_front(o);
}

uint32_t window_left(const OuterBytes& o) { return o.window_len - o.window_pos; }

// On trial, the window's bytes are read where they are until a decoder wants
// more at once than they hold, or the window is about to change: then those
// from `from` on are copied in front of the bytes read ahead (some may be
// there already) and read from there.
void copy_window_bytes(OuterBytes& o, uint32_t from) {
    if (from < o.copied_from) {
        uint32_t n = o.copied_from - from;
        o.copied_at -= n;
        std::memcpy(o.bytes + o.copied_at, o.window + from, n);
        o.copied_from = from;
    }
    if (window_left(o) == 0) return;
    o.pos = o.copied_at + (o.window_pos - o.copied_from);
    o.window_pos = o.window_len;
}

// The trial is over and the window is the scan's again, to be refilled,
// perhaps with unpacked bytes while the stream's thread decodes: nothing
// more is copied from it, even bytes taken before that were never copied.
void let_go_of_window(OuterBytes& o) {
    o.window = nullptr;
    o.window_len = o.window_pos = 0;
    o.copied_from = 0;
}

}  // namespace

OuterView outer_bytes(Run& run, uint32_t want) {
    OuterBytes& o = run.stream.outer;
    uint32_t in_window = window_left(o);
    if (in_window >= want) return {o.window + o.window_pos, in_window, false};
    if (in_window > 0) copy_window_bytes(o, o.window_pos);
    if (o.left() >= want) return {o.bytes + o.pos, o.left(), false};
    if (o.valid < kFront) to_front(o);
    // A stream held past what fits lets go of its first bytes.
    if (o.holding && o.valid == kOuterCapacity && o.pos > kFront) o.holding = o.keep_all = false;
    drop_used(o);
    // A pipe is read for what it holds, so the bytes that have come are
    // unpacked without waiting for a whole chunk more.
    bool pipe = !run.source_id.known;
    while (o.left() < want && o.valid < kOuterCapacity) {
        uint32_t n = std::min(kOuterCapacity - o.valid, std::max(want - o.left(), kOuterChunk));
        ensure_room(o, o.valid + n);
        if (pipe && run.stream.before_wait) run.stream.before_wait(run);
        platform::ReadResult got = pipe ? platform::read_available(run.source, o.bytes + o.valid, n, true)
                                        : platform::read_bytes(run.source, o.bytes + o.valid, n);
        count_source_bytes(got.count);
        if (got.error != 0) o.read_error = got.error;
        if (!got.ok) return {o.bytes + o.pos, o.left(), true};
        o.valid += got.count;
        if (got.count < n && !got.cut) break;  // the source ended
    }
    return {o.bytes + o.pos, o.left(), false};
}

void outer_take(Run& run, uint32_t n) {
    OuterBytes& o = run.stream.outer;
    if (window_left(o) > 0)
        o.window_pos += n;
    else
        o.pos += n;
    run.stream.taken += n;
}

void outer_give_back(Run& run, const unsigned char* bytes, uint32_t n) {
    OuterBytes& o = run.stream.outer;
    // Bytes a trial took from the window go back where they lie.
    if (o.window_len > 0 && o.pos == o.trial_pos && o.window_pos >= n) {
        o.window_pos -= n;
        run.stream.taken -= n;
        return;
    }
    copy_window_bytes(o, o.window_pos);
    run.stream.taken -= n;
    if (o.pos >= n) {
        o.pos -= n;
        std::memcpy(o.bytes + o.pos, bytes, n);
        return;
    }
    // Blocks read ahead may be more than the buffer was grown for.
    uint32_t left = o.left();
    uint32_t capacity = std::max(o.capacity, kFront + n + left);
    auto* grown = new unsigned char[capacity];
    std::memcpy(grown + kFront, bytes, n);
    if (left > 0) std::memcpy(grown + kFront + n, o.bytes + o.pos, left);
    delete[] o.bytes;
    o.bytes = grown;
    o.capacity = capacity;
    o.pos = kFront;
    o.valid = kFront + n + left;
}

bool outer_skip(Run& run, uint64_t n) {
    while (n > 0) {
        OuterView v = outer_bytes(run, 1);
        if (v.failed || v.count == 0) return false;
        uint32_t part = static_cast<uint32_t>(std::min<uint64_t>(n, v.count));
        outer_take(run, part);
        n -= part;
    }
    return true;
}

bool outer_back_to(Run& run, uint64_t at) {
    StreamRecord& s = run.stream;
    if (s.start_in_file < 0 || !platform::set_file_position(run.source, uint64_t(s.start_in_file) + at)) return false;
    OuterBytes& o = s.outer;
    o.pos = o.valid = kFront;
    s.taken = at;
    return true;
}

OuterView outer_bytes_at(Run& run, uint64_t at, uint64_t want) {
    uint64_t skip = at - run.stream.taken;
    OuterView v = outer_bytes(run, static_cast<uint32_t>(std::min<uint64_t>(skip + want, UINT32_MAX)));
    if (v.count < skip) return {v.at + v.count, 0, v.failed};
    return {v.at + skip, static_cast<uint32_t>(v.count - skip), v.failed};
}

void outer_take_to(Run& run, uint64_t at) {
    if (at <= run.stream.taken) return;
    outer_bytes_at(run, run.stream.taken, at - run.stream.taken);
    outer_take(run, static_cast<uint32_t>(at - run.stream.taken));
}

bool outer_starts_with(Run& run, const char* magic, uint32_t n) {
    OuterView v = outer_bytes(run, n);
    return !v.failed && v.count >= n && std::memcmp(v.at, magic, n) == 0;
}

platform::ReadResult read_outer(Run& run, void* dst, uint32_t n) {
    OuterBytes& o = run.stream.outer;
    uint32_t from_outer = std::min(n, o.left());
    if (from_outer > 0) std::memcpy(dst, o.bytes + o.pos, from_outer);
    o.pos += from_outer;
    if (from_outer == n) return {true, n};
    auto* rest = static_cast<unsigned char*>(dst) + from_outer;
    // From a pipe the window takes what has come, so entries are made
    // without waiting for a whole window more.
    platform::ReadResult got = run.source_id.known
                                   ? platform::read_bytes(run.source, rest, n - from_outer)
                                   : platform::read_available(run.source, rest, n - from_outer, from_outer == 0);
    count_source_bytes(got.count);
    if (got.error != 0) o.read_error = got.error;
    got.count += from_outer;
    // Bytes read ahead are handed over before a fault behind them, as the
    // platform's reads hand over those before a bad sector.
    if (!got.ok && from_outer > 0) return {true, from_outer, true, got.error};
    return got;
}

void begin_trial(Run& run, const unsigned char* from, uint32_t n) {
    OuterBytes& o = run.stream.outer;
    if (o.pos < kFront) to_front(o);
    o.window = from;
    o.window_len = n;
    o.window_pos = 0;
    o.trial_pos = o.copied_at = o.pos;
    o.copied_from = n;
    o.keep_all = true;
}

void rewind_trial(Run& run) {
    OuterBytes& o = run.stream.outer;
    let_go_of_window(o);
    o.pos = o.trial_pos;
    o.keep_all = false;
}

void restart_trial(Run& run) {
    OuterBytes& o = run.stream.outer;
    copy_window_bytes(o, 0);
    let_go_of_window(o);
    o.pos = o.copied_at;
    run.stream.taken = 0;
}

void keep_trial(Run& run) {
    OuterBytes& o = run.stream.outer;
    copy_window_bytes(o, o.window_pos);
    let_go_of_window(o);
    o.keep_all = false;
}

void hold_trial(Run& run) {
    OuterBytes& o = run.stream.outer;
    copy_window_bytes(o, 0);
    let_go_of_window(o);
    o.held_at = o.copied_at;
    o.holding = true;
}

bool back_after_magic(Run& run) {
    OuterBytes& o = run.stream.outer;
    StreamRecord& s = run.stream;
    bool held = o.holding;
    o.holding = o.keep_all = false;
    if (held) {
        o.pos = o.held_at + 1;
    } else {
        if (s.start_in_file < 0 || !platform::set_file_position(run.source, uint64_t(s.start_in_file) + 1))
            return false;
        o.pos = o.valid = kFront;
    }
    s.taken = 1;
    return true;
}

}  // namespace pondrel
