#include "streams/outer_source.h"

#include <algorithm>
#include <cstring>

#include "streams/stream_decoder.h"

namespace pondrel {

namespace {

// Reads stop here; the window's bytes put in front at a trial fit besides.
inline constexpr uint32_t kOuterLimit = kOuterReach;
inline constexpr uint32_t kOuterCapacity = kOuterLimit + kWindowSize;
inline constexpr uint32_t kOuterChunk = 64u << 10;

// Room for `need` bytes; it grows only for formats whose blocks are large.
void ensure_room(OuterBytes& o, uint32_t need) {
    if (need <= o.capacity) return;
    uint32_t grown = std::min(kOuterCapacity, std::max({need, 2 * o.capacity, 2 * kWindowSize + kOuterChunk}));
    auto* bytes = new unsigned char[grown];
    if (o.valid > 0) std::memcpy(bytes, o.bytes, o.valid);
    delete[] o.bytes;
    o.bytes = bytes;
    o.capacity = grown;
}

// Moves the bytes still needed to the front, so reads have room behind them.
void drop_used(OuterBytes& o) {
    if (o.keep_all || o.pos == 0) return;
    std::memmove(o.bytes, o.bytes + o.pos, o.left());
    o.valid -= o.pos;
    o.pos = 0;
}

}  // namespace

OuterView outer_bytes(Run& run, uint32_t want) {
    OuterBytes& o = run.stream.outer;
    if (o.left() >= want) return {o.bytes + o.pos, o.left(), false};
    drop_used(o);
    // A pipe is read for what it holds, so the bytes that have come are
    // unpacked without waiting for a whole chunk more.
    bool pipe = !run.source_id.known;
    while (o.left() < want && o.valid < kOuterLimit) {
        uint32_t n = std::min(kOuterLimit - o.valid, std::max(want - o.left(), kOuterChunk));
        ensure_room(o, o.valid + n);
        if (pipe && run.stream.before_wait) run.stream.before_wait(run);
        platform::ReadResult got = pipe ? platform::read_available(run.source, o.bytes + o.valid, n, true)
                                        : platform::read_bytes(run.source, o.bytes + o.valid, n);
        if (!got.ok) return {o.bytes + o.pos, o.left(), true};
        o.valid += got.count;
        if (got.count < n && !got.cut) break;  // the source ended
    }
    return {o.bytes + o.pos, o.left(), false};
}

void outer_take(Run& run, uint32_t n) {
    run.stream.outer.pos += n;
    run.stream.taken += n;
}

void outer_give_back(Run& run, const unsigned char* bytes, uint32_t n) {
    OuterBytes& o = run.stream.outer;
    run.stream.taken -= n;
    if (o.pos >= n) {
        o.pos -= n;
        std::memcpy(o.bytes + o.pos, bytes, n);
        return;
    }
    // Blocks read ahead may be more than the buffer was grown for.
    uint32_t left = o.left();
    uint32_t capacity = std::max(o.capacity, left + n);
    auto* grown = new unsigned char[capacity];
    std::memcpy(grown, bytes, n);
    if (left > 0) std::memcpy(grown + n, o.bytes + o.pos, left);
    delete[] o.bytes;
    o.bytes = grown;
    o.capacity = capacity;
    o.pos = 0;
    o.valid = n + left;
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
    got.count += from_outer;
    // Bytes read ahead are handed over before a fault behind them, as the
    // platform's reads hand over those before a bad sector.
    if (!got.ok && from_outer > 0) return {true, from_outer, true};
    return got;
}

void begin_trial(Run& run, const unsigned char* from, uint32_t n) {
    OuterBytes& o = run.stream.outer;
    uint32_t ahead = o.left();
    ensure_room(o, n + ahead);
    std::memmove(o.bytes + n, o.bytes + o.pos, ahead);
    std::memcpy(o.bytes, from, n);
    o.pos = 0;
    o.valid = n + ahead;
    o.keep_all = true;
}

void rewind_trial(Run& run, uint32_t n) {
    OuterBytes& o = run.stream.outer;
    o.pos = n;
    o.keep_all = false;
}

void keep_trial(Run& run) { run.stream.outer.keep_all = false; }

}  // namespace pondrel
