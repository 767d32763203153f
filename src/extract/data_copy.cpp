#include "extract/data_copy.h"

#include <algorithm>

#include "archive/source_window.h"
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
    return r;
}

// Reads, translates and writes `n` bytes a chunk at a time, adding to
// `moved`; stops short only where the source ends. After a failed read, the
// whole windows of what it got are written first, as refills would have.
Step copy_through_chunks(Run& run, platform::Handle target, uint32_t n, uint32_t& moved) {
    unsigned char* chunk = run.chunk.bytes;
    bool recode = target != platform::kNoHandle && translates(run.table, run.header.name);
    while (n > 0) {
        uint32_t want = std::min(n, kChunkSize);
        platform::ReadResult got = read_source(run, chunk, want);
        uint32_t usable = got.ok ? got.count : got.count / kWindowSize * kWindowSize;
        if (recode) translate_piece(run.table, run.header.name, chunk, usable);
        if (target != platform::kNoHandle && platform::write_bytes(target, chunk, usable) < usable)
            return write_failed(run);
        moved += usable;
        n -= usable;
        if (!got.ok) return read_failed(run);
        if (got.count < want) break;
    }
    return Step::go_on;
}

bool kernel_may_move(const Run& run, platform::Handle target) {
    return target != platform::kNoHandle && source_is_file(run) && !translates(run.table, run.header.name);
}

}  // namespace

Step write_failed(Run& run) {
    say("Error: Target - fail to write required data\n");
    return fatal_stop(run);
}

Step copy_past_window(Run& run, platform::Handle target, uint32_t& owed) {
    // The last window of the data is read as a refill reads it, so the
    // window holds what follows the data exactly as the piece-by-piece way.
    uint32_t whole = (owed - 1) / kWindowSize * kWindowSize;
    uint32_t moved = 0;
    if (whole > 0) {
        platform::CopyEnd end = platform::CopyEnd::declined;
        if (kernel_may_move(run, target)) {
            platform::CopyResult r = move_by_kernel(run, target, whole);
            moved = static_cast<uint32_t>(r.moved);
            end = r.end;
        }
        // A kernel that stopped on a fault or the source's end leaves the
        // rest to the refills, which meet the same and report it.
        if (end == platform::CopyEnd::declined && copy_through_chunks(run, target, whole - moved, moved) == Step::end)
            return Step::end;
    }
    run.window.offset += moved;
    owed -= moved;
    return refill_consumed(run, moved % kWindowSize);
}

}  // namespace pondrel
