// bzip2, by libbz2, a block on each of a few threads: blocks are found by
// their magic at any bit offset, each made a stream of its own and decoded
// with its check, and handed out in order. Streams that follow one another
// are one stream, as bzip2 -d reads them.
#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>

#include "streams/bzip2_blocks.h"
#include "streams/ordered_pool.h"
#include "streams/stream_decoder.h"

namespace pondrel {

namespace {

// Blocks framed and queued ahead of the one handed out, beyond one a thread.
inline constexpr uint32_t kQueuedBeyondThreads = 2;
// Bytes scanned ahead of what was handed out; a bound on the outer bytes
// held, well under what the outer source keeps.
inline constexpr uint64_t kMostScannedAhead = 6u << 20;
// Neighbouring stretches a block may run over when a magic inside it was
// found by chance.
inline constexpr uint32_t kMostStretchesJoined = 3;

// Stretches shorter than this are decoded on the thread that finds them,
// into a room kept while it is no larger than this.
inline constexpr size_t kDecodedHere = 4096;
inline constexpr size_t kMostRoomKept = 1u << 20;

// One stretch between two magics: the block starting at `start`.
struct Bzip2Job {
    uint64_t start = 0;      // stream bits
    uint64_t end = 0;        // the next magic, or where the bytes ran out
    bool ends_stream = false;  // an end magic follows
    bool cut = false;        // no magic follows: the bytes ended or ran too long
    char level = '9';
    uint32_t crc = 0;        // the block's, from its header
    bool head_refused = false;  // libbz2 refuses its header, wherever the block ends
    std::vector<unsigned char> framed;
    std::vector<unsigned char> out;
    BlockDecode got{BlockEnd::damaged, 0};
};

void decode_job(Bzip2Job& job) {
    job.got = decode_framed(job.framed, job.out);
    job.framed = {};
}

// A block framed again over the `bits` after its start at `from`: one whose
// header is refused, or reads on past them, is settled without libbz2 as not
// whole, which is all a join asks.
void decode_joined(Bzip2Job& job, const unsigned char* from, uint64_t bits) {
    auto shift = static_cast<unsigned>(job.start % 8);
    if (stretch_head_refused(from, shift, bits, job.level, job.got)) return;
    reframe_block(from, shift, bits, job.level, job.crc, job.framed);
    bool cut = false;
    if (!framed_head_refused(job.framed, job.got, &cut) && !cut) return decode_job(job);
    if (cut) job.got = {BlockEnd::wants_more, job.framed.size()};
    job.framed = {};
}

// Where a stream's end magic leaves things: its check, and the next
// stream's first block when one follows at once.
struct StreamEnd {
    uint64_t end_magic = 0;  // bit
    uint32_t crc = 0;
    bool next_follows = false;
};

struct Bzip2State {
    OrderedPool<Bzip2Job> pool{block_threads(), decode_job};
    uint32_t most_queued = block_threads() + kQueuedBeyondThreads;
    std::deque<Bzip2Job> stretches;  // what was queued, without its bytes
    MagicScanner scan;
    bool header_read = false;
    char level = '9';          // of the stream being scanned
    bool open_stretch = false;  // a block magic whose stretch has no end yet
    uint64_t open_start = 0;
    bool scan_done = false;     // the last stream's end, or no more bytes
    std::deque<StreamEnd> ends;  // end magics found, in order
    // Handing out.
    uint64_t expect = 0;       // bit where the next block must start
    std::unique_ptr<Bzip2Job> current;
    const unsigned char* out = nullptr;
    uint32_t out_len = 0;
    uint32_t out_pos = 0;
    bool out_checked = true;  // only blocks whose check held are handed out
    // What to say once the bytes handed out are used up: a stream's end,
    // or damage found in its check after its last block decoded.
    Unpack after_out = Unpack::more;
    uint64_t failed = 0;          // stream byte where the last damage was met
    bool stream_damaged = false;  // blocks of this stream were lost
    uint32_t combined = 0;        // the stream's check, built from its blocks
    // The room short stretches decode into on this thread, kept from one to
    // the next: most are junk, and clearing a fresh room cost more than them.
    std::vector<unsigned char> room;
};

// Decodes a short stretch on the scan's thread; only a block that holds
// bytes has them copied out of the room.
void decode_here(Bzip2State& st, Bzip2Job& job) {
    size_t kept = 0;
    job.got = decode_framed_into(job.framed, st.room, kept);
    job.out.assign(st.room.begin(), st.room.begin() + static_cast<std::ptrdiff_t>(kept));
    job.framed = {};
    if (st.room.size() > kMostRoomKept) st.room = {};
}

bool open_bzip2(Run& run) {
    adopt_state(run, new Bzip2State);
    return true;
}

bool is_level(unsigned char c) { return c >= '1' && c <= '9'; }

// A stream header with a block after it at byte `at`: "BZh", the level, the
// block magic.
bool stream_header_at(Run& run, uint64_t at, char& level) {
    OuterView v = outer_bytes_at(run, at, 10);
    if (v.failed || v.count < 10 || std::memcmp(v.at, "BZh", 3) != 0 || !is_level(v.at[3])) return false;
    if (bits_at(v.at + 4, 0, 48) != kBzip2BlockMagic) return false;
    level = static_cast<char>(v.at[3]);
    return true;
}

// Frames the stretch from `start` to `end` and queues it.
void queue_stretch(Run& run, Bzip2State& st, uint64_t start, uint64_t end, bool ends_stream, bool cut) {
    auto job = std::make_unique<Bzip2Job>();
    job->start = start;
    job->end = end;
    job->ends_stream = ends_stream;
    job->cut = cut;
    job->level = st.level;
    OuterView v = outer_bytes_at(run, start / 8, (end + 7) / 8 - start / 8);
    unsigned shift = static_cast<unsigned>(start % 8);
    // A block too short to hold its own check is damage; frame what there is.
    job->crc = end - start >= 80 ? static_cast<uint32_t>(bits_at(v.at, shift + 48, 32)) : 0;
    st.stretches.push_back(*job);
    // A header libbz2 would refuse is settled here, most from the stretch's
    // own bits before it is framed, and a short stretch decodes here faster
    // than a thread is woken for it.
    job->head_refused = stretch_head_refused(v.at, shift, end - start, st.level, job->got);
    if (!job->head_refused) {
        reframe_block(v.at, shift, end - start, st.level, job->crc, job->framed);
        job->head_refused = framed_head_refused(job->framed, job->got);
    }
    bool here = job->head_refused || job->framed.size() < kDecodedHere;
    if (job->head_refused) job->framed = {};
    else if (here) decode_here(st, *job);
    st.pool.submit(std::move(job), !here);
}

// An end magic at `bit`: reads the stream's check and looks for a stream
// right after it, so the scan goes on there.
bool take_end_magic(Run& run, Bzip2State& st, uint64_t bit) {
    OuterView v = outer_bytes_at(run, bit / 8, 11);
    if (v.failed) return false;
    StreamEnd e;
    e.end_magic = bit;
    if (v.count * 8 >= bit % 8 + 80) {
        e.crc = static_cast<uint32_t>(bits_at(v.at, bit % 8 + 48, 32));
        uint64_t after = (bit + 80 + 7) / 8;
        e.next_follows = stream_header_at(run, after, st.level);
        if (e.next_follows) st.scan.restart(after + 4);
    }
    st.scan_done = !e.next_follows;
    st.ends.push_back(e);
    return true;
}

// Scans on and queues stretches until enough are in flight or the stream's
// bytes are all scanned; false when the source could not be read.
bool fill_queue(Run& run, Bzip2State& st) {
    while (!st.scan_done && st.pool.in_flight() < st.most_queued) {
        if (st.scan.next - run.stream.taken >= kMostScannedAhead) return true;
        OuterView v = outer_bytes_at(run, st.scan.next, 64u << 10);
        if (v.failed) return false;
        if (v.count == 0) {  // the source ended inside the stream
            if (st.open_stretch) queue_stretch(run, st, st.open_start, st.scan.next * 8, false, true);
            st.open_stretch = false;
            st.scan_done = true;
            break;
        }
        uint64_t bit = 0;
        bool end_magic = false;
        uint64_t before = st.scan.next;
        uint64_t limit = v.count;
        if (st.open_stretch) {
            uint64_t reach = st.open_start / 8 + kBzip2MostBlockBytes;
            if (before >= reach) {  // too long for one block: damage, and no more is looked at
                queue_stretch(run, st, st.open_start, before * 8, false, true);
                st.open_stretch = false;
                st.scan_done = true;
                break;
            }
            if (limit > reach - before) limit = reach - before;
        }
        if (!st.scan.find(v.at, limit, bit, end_magic)) continue;
        bool in_stretch = st.open_stretch;
        if (in_stretch) queue_stretch(run, st, st.open_start, bit, end_magic, false);
        st.open_stretch = !end_magic;
        st.open_start = bit;
        if (end_magic && in_stretch && !take_end_magic(run, st, bit)) return false;
        if (end_magic && !in_stretch) st.scan_done = true;
    }
    return true;
}

void hand_out(Bzip2State& st, std::unique_ptr<Bzip2Job> job) {
    st.combined = ((st.combined << 1) | (st.combined >> 31)) ^ job->crc;
    st.current = std::move(job);
    st.out = st.current->out.data();
    st.out_len = static_cast<uint32_t>(st.current->out.size());
    st.out_pos = 0;
}

// A block whose stretch did not decode may run on past a magic found in
// its bytes by chance: tries it over the next few stretches, in order.
bool join_stretches(Run& run, Bzip2State& st, Bzip2Job& job) {
    // Running on changes where a block ends, never its header.
    if (job.ends_stream || job.cut || job.head_refused) return false;
    for (uint32_t i = 0; i < kMostStretchesJoined && i < st.stretches.size(); ++i) {
        const Bzip2Job& last = st.stretches[i];
        OuterView v = outer_bytes_at(run, job.start / 8, (last.end + 7) / 8 - job.start / 8);
        decode_joined(job, v.at, last.end - job.start);
        if (job.got.end == BlockEnd::whole || job.got.end == BlockEnd::whole_then_damage) {
            job.end = last.end;
            job.ends_stream = last.ends_stream;
            return true;
        }
        if (last.ends_stream || last.cut) return false;
    }
    return false;
}

// Where a block that failed went wrong: the byte after the last bit libbz2
// took, within its stretch.
uint64_t failed_at(const Bzip2Job& job) {
    uint64_t bits = job.got.used > 4 ? (job.got.used - 4) * 8 : 0;
    uint64_t span = job.end - job.start;
    return (job.start + (bits < span ? bits : span) + 7) / 8;
}

// Damage met at stream byte `at`: nothing past the next magic is taken, so
// a resume can start there.
Unpack damaged_at(Run& run, Bzip2State& st, uint64_t at, uint64_t next_magic) {
    st.failed = at;
    st.stream_damaged = true;
    outer_take_to(run, std::min(at, next_magic / 8));
    return Unpack::damaged;
}

// A stream's end magic passed without its block handed out: the damage ran
// to it. Whether another stream follows.
bool forget_stream_end(Bzip2State& st) {
    StreamEnd e = st.ends.front();
    st.ends.pop_front();
    st.combined = 0;
    st.stream_damaged = false;
    return e.next_follows;
}

// The end magic of the block just handed out: checks the stream as a whole
// (unless blocks were lost to damage) and moves on to the next stream or to
// the end.
Unpack pass_end_magic(Run& run, Bzip2State& st) {
    StreamEnd e = st.ends.front();
    st.ends.pop_front();
    uint64_t after = (e.end_magic + 80 + 7) / 8;
    bool check_fails = e.crc != st.combined && !st.stream_damaged;
    st.combined = 0;
    st.stream_damaged = false;
    if (check_fails) {
        Unpack got = damaged_at(run, st, after, after * 8);
        st.stream_damaged = false;  // the next stream's check is its own
        return got;
    }
    outer_take_to(run, after);
    if (!e.next_follows) return Unpack::end;
    st.expect = (after + 4) * 8;
    outer_take_to(run, after + 4);
    return Unpack::more;
}

// A block that did not decode may run on past a magic found in it by chance.
BlockEnd judge(Run& run, Bzip2State& st, Bzip2Job& job) {
    if (job.got.end != BlockEnd::damaged && job.got.end != BlockEnd::wants_more) return job.got.end;
    BlockDecode first = job.got;
    if (join_stretches(run, st, job)) return job.got.end;
    job.got = first;
    return first.end;
}

// Hands out a block that decoded: its bytes, then the stream's end or, when
// what follows it is no magic, the damage there.
Unpack take_block(Run& run, Bzip2State& st, std::unique_ptr<Bzip2Job> job) {
    bool ends_stream = job->ends_stream;
    bool then_damage = job->got.end == BlockEnd::whole_then_damage;
    uint64_t at = failed_at(*job), end = job->end;
    st.expect = end;
    if (!then_damage) outer_take_to(run, end / 8);
    hand_out(st, std::move(job));
    if (!then_damage) {
        st.after_out = ends_stream ? pass_end_magic(run, st) : Unpack::more;
        return Unpack::more;
    }
    st.after_out = damaged_at(run, st, at, end);
    if (ends_stream) forget_stream_end(st);
    return Unpack::more;
}

// Readies the next block's bytes to hand out, or says why there are none.
// A block failing its check gives none of its bytes: they are wrong
// somewhere, and a block's unpacked bytes are all shuffled by its sort.
Unpack next_block(Run& run, Bzip2State& st) {
    for (;;) {
        if (!fill_queue(run, st)) return Unpack::read_failed;
        std::unique_ptr<Bzip2Job> job = st.pool.take();
        if (!job) return damaged_at(run, st, st.scan.next, st.scan.next * 8);  // the bytes ended first
        st.stretches.pop_front();
        if (job->start != st.expect) continue;  // a magic inside a block handed out
        BlockEnd end = judge(run, st, *job);
        if (end == BlockEnd::whole || end == BlockEnd::whole_then_damage) return take_block(run, st, std::move(job));
        Unpack got = damaged_at(run, st, end == BlockEnd::bad_check ? job->start / 8 : failed_at(*job), job->end);
        if (job->ends_stream) forget_stream_end(st);
        return got;
    }
}

// After damage: the next block, at any magic past the one that failed, that
// decodes with its check holding, in this stream or one after it. Every
// stretch is decoded a bounded number of times, so this is linear.
bool resume_bzip2(Run& run, ResumePoint& at) {
    auto& st = *static_cast<Bzip2State*>(run.stream.decoder);
    at.failed_at = st.failed;
    at.lost_known = false;
    st.after_out = Unpack::more;
    for (;;) {
        if (!fill_queue(run, st)) return false;
        std::unique_ptr<Bzip2Job> job = st.pool.take();
        if (!job) return false;
        st.stretches.pop_front();
        BlockEnd end = judge(run, st, *job);
        if (end == BlockEnd::whole || end == BlockEnd::whole_then_damage) {
            outer_take_to(run, job->start / 8);
            at.resume_at = run.stream.taken;
            take_block(run, st, std::move(job));
            return true;
        }
        // The damage ran to the stream's end: on to the next one, if any.
        if (job->ends_stream && !forget_stream_end(st)) return false;
    }
}

// The stream's header, then the first block magic right after it.
bool read_header(Run& run, Bzip2State& st) {
    if (!stream_header_at(run, 0, st.level)) {
        outer_take_to(run, std::min<uint64_t>(10, outer_bytes_at(run, 0, 10).count));
        return false;
    }
    st.header_read = true;
    st.expect = 4 * 8;
    st.scan.restart(4);
    outer_take_to(run, 4);
    return true;
}

Unpack next_bytes(Run& run, Bzip2State& st) {
    if (st.after_out != Unpack::more) return st.after_out;
    return next_block(run, st);
}

Unpack unpack_bzip2(Run& run, unsigned char* dst, uint32_t n, uint32_t& made) {
    auto& st = *static_cast<Bzip2State*>(run.stream.decoder);
    if (!st.header_read && !read_header(run, st)) return Unpack::damaged;
    return hand_out_blocks(run, st, dst, n, made, next_bytes);
}

bool bzip2_header_held(Run& run) { return static_cast<Bzip2State*>(run.stream.decoder)->header_read; }

}  // namespace

extern const Decoder kBzip2Decoder{open_bzip2, unpack_bzip2, resume_bzip2, nullptr, bzip2_header_held};

}  // namespace pondrel
