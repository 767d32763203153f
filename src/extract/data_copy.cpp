#include "extract/data_copy.h"

#include <algorithm>

#include "archive/source_window.h"
#include "core/progress.h"
#include "core/run_end.h"
#include "extract/translate.h"

namespace pondrel {

namespace {

constexpr uint64_t kPage = 4096;

struct RangeJob {
    platform::KernelPipe* pipe;
    platform::Handle source, target;
    uint64_t from, to, n;
    platform::CopyResult result;
};

void copy_job(void* arg) {
    auto* job = static_cast<RangeJob*>(arg);
    job->result = platform::copy_range(*job->pipe, job->source, job->from, job->target, job->to, job->n);
}

// One range per thread, their edges on target page boundaries so no two
// threads write into the same page. What counts as moved ends at the first
// range that came up short; the target is cut there, so it holds a prefix.
platform::CopyResult copy_split(Run& run, platform::Handle target, uint64_t from, uint64_t to, uint64_t n) {
    uint32_t count = platform::copy_threads();
    RangeJob jobs[platform::kMaxCopyThreads];
    void* args[platform::kMaxCopyThreads];
    uint64_t share = n / count;
    uint64_t start = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t edge = (to + (i + 1) * share) / kPage * kPage;
        uint64_t end = i + 1 == count ? n : std::clamp(edge > to ? edge - to : 0, start, n);
        jobs[i] = {&run.pipes[i], run.source, target, from + start, to + start, end - start, {0, platform::CopyEnd::done}};
        args[i] = &jobs[i];
        start = end;
    }
    platform::run_together(copy_job, args, count);
    platform::CopyResult all{0, platform::CopyEnd::done};
    for (uint32_t i = 0; i < count && all.end == platform::CopyEnd::done; ++i) {
        all.moved += jobs[i].result.moved;
        all.end = jobs[i].result.end;
    }
    if (all.end != platform::CopyEnd::done) platform::cut_file(target, to + all.moved);
    return all;
}

// Both handles' positions move on by what the kernel moved, as reading and
// writing would have moved them.
platform::CopyResult move_by_kernel(Run& run, platform::Handle target, uint32_t n) {
    int64_t from = platform::file_position(run.source);
    int64_t to = platform::file_position(target);
    if (from == platform::kNoPosition || to == platform::kNoPosition) return {0, platform::CopyEnd::declined};
    platform::CopyResult r = n > run.split_above && platform::copy_threads() > 1
                                 ? copy_split(run, target, static_cast<uint64_t>(from), static_cast<uint64_t>(to), n)
                                 : platform::copy_range(run.pipes[0], run.source, static_cast<uint64_t>(from), target,
                                                        static_cast<uint64_t>(to), n);
    platform::set_file_position(run.source, static_cast<uint64_t>(from) + r.moved);
    platform::set_file_position(target, static_cast<uint64_t>(to) + r.moved);
    progress_read();
    return r;
}

constexpr uint32_t kHalf = kChunkSize / 2;

// One half of the chunk buffer being filled: read, then translated. After a
// failed read only the whole windows of what it got may be written, as
// refills would have written them.
struct ChunkRead {
    Run* run;
    unsigned char* bytes;
    bool recode;
    uint32_t want;
    platform::ReadResult got;
    uint32_t usable;
};

void read_chunk(void* arg) {
    auto* c = static_cast<ChunkRead*>(arg);
    c->got = read_source(*c->run, c->bytes, c->want);
    c->usable = c->got.ok ? c->got.count : c->got.count / kWindowSize * kWindowSize;
    sum_data(*c->run, c->bytes, c->usable);
    if (!c->recode) return;
    translate_piece(c->run->table, c->run->header.name, c->bytes, c->usable);
    keep_lost_bytes_nul(*c->run, c->bytes, c->run->window.delivered - c->got.count, c->usable);
}

// Reads, translates and writes `n` bytes through the two halves of the chunk
// buffer: while one half is written, the next is read and translated into the
// other beside it. Adds to `moved`; stops short only where the source ends.
Step copy_through_chunks(Run& run, platform::Handle target, uint32_t n, uint32_t& moved, bool& cut) {
    bool writing = target != platform::kNoHandle;
    bool recode = writing && translates(run.table, run.header.name);
    ChunkRead halves[2] = {{&run, run.chunk.bytes, recode, 0, {true, 0}, 0},
                           {&run, run.chunk.bytes + kHalf, recode, 0, {true, 0}, 0}};
    ChunkRead* now = &halves[0];
    ChunkRead* next = &halves[1];
    uint32_t unasked = n;
    uint32_t half = read_size(run, kHalf);
    auto ask = [&unasked, half](ChunkRead* c) {
        c->want = std::min(unasked, half);
        unasked -= c->want;
    };
    ask(now);
    read_chunk(now);
    for (;;) {
        bool more = now->got.ok && now->got.count == now->want && unasked > 0;
        if (more) {
            ask(next);
            if (writing) platform::start_beside(read_chunk, next);
        }
        long error = 0;
        bool put = !writing || platform::write_bytes(target, now->bytes, now->usable, &error) == now->usable;
        if (more && writing) platform::wait_beside();
        if (!put) return write_failed(run, error);
        moved += now->usable;
        progress_read();
        if (!now->got.ok) return read_failed(run, now->got.error);
        cut = now->got.cut;
        if (!more) return Step::go_on;
        if (!writing) read_chunk(next);
        std::swap(now, next);
    }
}

// Bytes the kernel moves are never seen, so a checksum wants them read.
bool kernel_may_move(const Run& run, platform::Handle target) {
    return target != platform::kNoHandle && source_is_file(run) && !translates(run.table, run.header.name) &&
           !run.header.has_check;
}

}  // namespace

void sum_data(Run& run, const unsigned char* bytes, uint32_t n) {
    if (!run.header.has_check) return;
    uint32_t sum = 0;
    for (uint32_t i = 0; i < n; ++i) sum += bytes[i];
    run.data_sum += sum;
}

Step write_failed(Run& run, long error) {
    say(Line::write_failed);
    say_failed_call(run.header.name, error);
    return fatal_stop(run);
}

Step copy_past_window(Run& run, platform::Handle target, uint32_t& owed) {
    // The last window of the data is read as a refill reads it, so the
    // window holds what follows the data exactly as the piece-by-piece way.
    uint32_t whole = (owed - 1) / kWindowSize * kWindowSize;
    uint32_t moved = 0;
    bool cut = false;  // the last read stopped short, with more to come or a fault
    if (whole > 0) {
        platform::CopyEnd end = platform::CopyEnd::declined;
        if (kernel_may_move(run, target)) {
            platform::CopyResult r = move_by_kernel(run, target, whole);
            moved = static_cast<uint32_t>(r.moved);
            end = r.end;
        }
        // A kernel that stopped on a fault or the source's end leaves the
        // rest to the refills, which meet the same and report it.
        if (end == platform::CopyEnd::declined && copy_through_chunks(run, target, whole - moved, moved, cut) == Step::end)
            return Step::end;
    }
    run.window.offset += moved;
    owed -= moved;
    // Unpacked bytes that stop short end the data there: the stream ended,
    // or went on after damage with bytes of no entry before it.
    if (moved < whole && !data_ends_with_source(run) && !cut) {
        end_window_at(run, moved % kWindowSize);
        return Step::go_on;
    }
    return refill_consumed(run, moved % kWindowSize);
}

}  // namespace pondrel
