#include "streams/decode_ahead.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace pondrel {

namespace {

// Four chunks of 64 KiB: enough to keep both threads busy, little resident.
inline constexpr uint32_t kChunkSize = 64u << 10;
inline constexpr uint32_t kChunks = 4;

struct Chunk {
    unsigned char bytes[kChunkSize];
    uint32_t count = 0;
    uint64_t first = 0;  // unpacked offset of bytes[0]
    Unpack status = Unpack::more;
    // What damage left in these bytes, handed to the reader with them.
    std::vector<LostSpan> lost;
    std::vector<ResumeEvent> resumes;
    // Where the unchecked bytes began once these were made: every byte
    // before it passed a check or was part of a stretch reported here.
    uint64_t unchecked_from = 0;
};

struct Ahead {
    Chunk chunks[kChunks];
    std::mutex lock;
    std::condition_variable changed;
    uint64_t produced = 0;  // chunks the thread has filled
    uint64_t consumed = 0;  // chunks the reader has used up
    uint32_t read_pos = 0;  // in the chunk being read
    // From a pipe, the bytes of the chunk being filled are shown to the
    // reader as they come, up to `shown`, while no damage has marked it.
    bool hands_on = false;
    Chunk* filling = nullptr;
    uint32_t shown = 0;
    bool marks_taken = false;  // the chunk being read gave its marks over
    // The last read stopped short at a resume across bytes of unknown
    // length: the data before it ended there, and the next read passes it.
    bool held_at_resume = false;
    bool cancel = false;
    // The thread's own: the unpacked offset of the next byte it makes, and
    // the unknown bytes a resume still owes the output.
    uint64_t made = 0;
    uint64_t zeros_owed = 0;
    // Where the last resume went on: one that neither moves past it nor
    // made a byte since would go round for ever.
    uint64_t last_resume_taken = 0;
    uint64_t last_resume_made = UINT64_MAX;
    // The trial met damage already: the first thing to do is to go on after it.
    bool resume_first = false;
    std::thread thread;

    ~Ahead() {
        {
            std::lock_guard<std::mutex> hold(lock);
            cancel = true;
        }
        changed.notify_all();
        if (thread.joinable()) thread.join();
    }
};

void add_lost(std::vector<LostSpan>& spans, uint64_t at, uint64_t n) {
    if (!spans.empty() && spans.back().at + spans.back().count == at)
        spans.back().count += n;
    else
        spans.push_back({at, n});
}

// Unknown bytes standing in for a loss of known length.
void put_owed_zeros(Ahead& a, Chunk& c) {
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(a.zeros_owed, kChunkSize - c.count));
    std::memset(c.bytes + c.count, 0, n);
    add_lost(c.lost, a.made + c.count, n);
    c.count += n;
    a.zeros_owed -= n;
}

// After damage: goes on from the format's resume point, or ends there.
bool go_on_after_damage(Run& run, const Decoder& d, Ahead& a, Chunk& c) {
    StreamRecord& s = run.stream;
    ResumePoint r;
    r.failed_at = s.taken;
    bool found = d.resume && d.resume(run, r);
    s.failed_at = r.failed_at;
    uint64_t made = a.made + c.count;
    if (found && s.taken <= a.last_resume_taken && made == a.last_resume_made) found = false;
    if (!found) return false;
    a.last_resume_taken = s.taken;
    a.last_resume_made = made;
    ResumeEvent e{made, r.failed_at, r.resume_at, !r.lost_known, std::min(s.unchecked_from, made), r.ends_data};
    // A resume that made no byte before the next damage was no point the
    // stream decoded again from: both damages are one stretch passed over.
    ResumeEvent* last = c.resumes.empty() ? nullptr : &c.resumes.back();
    if (last && last->unpacked_at == made && last->realign && e.realign)
        last->resume_at = e.resume_at;
    else
        c.resumes.push_back(e);
    // What decodes after a resume is vouched for by nothing before it.
    s.unchecked_from = made;
    if (r.lost_known) a.zeros_owed = r.lost;
    return true;
}

// Fills one chunk, going on after every damage the format can resume from.
void fill_chunk(Run& run, const Decoder& d, Ahead& a, Chunk& c) {
    StreamRecord& s = run.stream;
    c.count = 0;
    c.first = a.made;
    c.lost.clear();
    c.resumes.clear();
    s.lost_sink = &c.lost;
    s.sink_base = a.made;
    bool damaged = std::exchange(a.resume_first, false);
    for (;;) {
        if (damaged && !go_on_after_damage(run, d, a, c)) {
            c.status = Unpack::damaged;
            break;
        }
        if (a.zeros_owed > 0) put_owed_zeros(a, c);
        if (c.count == kChunkSize) {
            c.status = Unpack::more;
            break;
        }
        c.status = d.unpack(run, c.bytes, kChunkSize, c.count);
        damaged = c.status == Unpack::damaged;
        if (!damaged) break;
    }
    s.lost_sink = nullptr;
    c.unchecked_from = std::min(s.unchecked_from, a.made + c.count);
    a.made += c.count;
}

void produce(Run& run, const Decoder& d, Ahead& a) {
    for (;;) {
        uint64_t slot;
        {
            std::unique_lock<std::mutex> hold(a.lock);
            a.changed.wait(hold, [&] { return a.cancel || a.produced - a.consumed < kChunks; });
            if (a.cancel) return;
            slot = a.produced;
        }
        Chunk& c = a.chunks[slot % kChunks];
        {
            std::lock_guard<std::mutex> hold(a.lock);
            a.filling = &c;
            a.shown = 0;
        }
        fill_chunk(run, d, a, c);
        {
            std::lock_guard<std::mutex> hold(a.lock);
            ++a.produced;
            a.filling = nullptr;
            a.shown = 0;
        }
        a.changed.notify_all();
        if (c.status != Unpack::more) return;
    }
}

// Before the thread waits for a pipe: the bytes it made so far are shown. A
// chunk with damage marks waits to be whole, so its marks go with its bytes.
void show_made(Run& run) {
    Ahead& a = *static_cast<Ahead*>(run.stream.ahead);
    const Chunk* c = a.filling;
    if (!c || !c->lost.empty() || !c->resumes.empty()) return;
    {
        std::lock_guard<std::mutex> hold(a.lock);
        a.shown = c->count;
    }
    a.changed.notify_all();
}

// The reader takes a chunk's marks when it first reads from it, so they are
// in the record before any of the chunk's bytes are in the window.
void take_marks(StreamRecord& s, Chunk& c) {
    DamageRecord& d = s.damage;
    for (const LostSpan& l : c.lost) add_lost(d.lost, l.at, l.count);
    d.resumes.insert(d.resumes.end(), c.resumes.begin(), c.resumes.end());
    d.checked_to = std::max(d.checked_to, c.unchecked_from);
}

// Where a read from `c` must stop: at a resume across bytes of unknown
// length, since what follows belongs to none of the entries before it, so a
// file whose data runs into it ends there; so does one whose header came
// from bytes decoded before an error (`data_from`: where its data starts).
// Only the read after one that stopped short there passes it: one that
// ended there for any other reason (it had what it asked for, or a pipe had
// sent no more yet) has not ended the data.
uint32_t read_limit(const Chunk& c, uint32_t read_pos, bool held_there, uint64_t data_from) {
    for (const ResumeEvent& e : c.resumes) {
        uint32_t at = static_cast<uint32_t>(e.unpacked_at - c.first);
        bool ends = e.realign || (e.ends_data && data_from > e.unchecked_from);
        if (ends && (at > read_pos || (at == read_pos && !held_there))) return at;
    }
    return c.count;
}

}  // namespace

void lose_bytes(Run& run, unsigned char* dst, uint32_t from, uint32_t n) {
    StreamRecord& s = run.stream;
    std::memset(dst + from, 0, n);
    if (s.lost_sink && n > 0) add_lost(*s.lost_sink, s.sink_base + from, n);
}

void checks_passed(Run& run, uint32_t at) {
    StreamRecord& s = run.stream;
    if (s.lost_sink) s.unchecked_from = std::max(s.unchecked_from, s.sink_base + at);
}

void start_ahead(Run& run, const Decoder& d, bool damaged) {
    auto* a = new Ahead;
    a->resume_first = damaged;
    // No data comes before that resume, so none ends at it.
    a->held_at_resume = damaged;
    run.stream.unchecked_from = 0;
    a->made = run.stream.head_count;
    run.stream.ahead = a;
    run.stream.release_ahead = release_state<Ahead>;
    a->hands_on = !run.source_id.known;
    if (a->hands_on) run.stream.before_wait = show_made;
    platform::SignalsKeptFromNewThreads kept;
    a->thread = std::thread(produce, std::ref(run), std::cref(d), std::ref(*a));
}

Unpack take_ahead(Run& run, unsigned char* dst, uint32_t n, uint32_t& made, bool& waiting) {
    Ahead& a = *static_cast<Ahead*>(run.stream.ahead);
    while (made < n) {
        bool whole;
        uint32_t shown;
        {
            std::unique_lock<std::mutex> hold(a.lock);
            // From a pipe, bytes of a chunk still being filled are taken
            // too, and with some taken the reader does not wait for more.
            a.changed.wait(hold, [&] {
                return a.produced > a.consumed || a.shown > a.read_pos || (a.hands_on && made > 0);
            });
            whole = a.produced > a.consumed;
            shown = a.shown;
        }
        Chunk& c = a.chunks[a.consumed % kChunks];
        if (!whole) {
            waiting = shown <= a.read_pos;
            if (waiting) break;
            uint32_t part = std::min(n - made, shown - a.read_pos);
            std::memcpy(dst + made, c.bytes + a.read_pos, part);
            a.read_pos += part;
            made += part;
            continue;
        }
        if (!a.marks_taken) take_marks(run.stream, c);
        a.marks_taken = true;
        uint32_t limit = read_limit(c, a.read_pos, a.held_at_resume, run.stream.data_from);
        uint32_t part = std::min(n - made, limit - a.read_pos);
        std::memcpy(dst + made, c.bytes + a.read_pos, part);
        a.read_pos += part;
        made += part;
        a.held_at_resume = made < n && a.read_pos == limit && limit < c.count;
        if (a.read_pos < c.count) break;
        if (c.status != Unpack::more) return c.status;
        {
            std::lock_guard<std::mutex> hold(a.lock);
            ++a.consumed;
            a.read_pos = 0;
            a.marks_taken = false;
        }
        a.changed.notify_all();
    }
    return Unpack::more;
}

void finish_ahead(Run& run) {
    StreamRecord& s = run.stream;
    if (s.ahead) s.release_ahead(s.ahead);
    s.ahead = nullptr;
    s.release_ahead = nullptr;
    s.before_wait = nullptr;
}

}  // namespace pondrel
