/*
 * Carries out file jobs on worker threads. A job's index is posted to one worker's queue; that
 * worker sleeps until the posted count moves, makes the file, writes it from the ring and the
 * source, then raises the slot's finished flag. Until that flag is seen, the job's outcome, error
 * and file identity belong to the worker, so they are read only after is_finished or wait_for.
 * Failures are just recorded in the job here, for the thread that takes it to act on.
 */
#include "extract/worker_jobs.h"

#include <algorithm>

#include "extract/translate.h"

namespace pondrel::workers {

// Data left in the source, copied from its offset: by the kernel where the
// bytes go as they are, else read, translated and written through `buffer`.
// With no target it is only read, as passing it over reads it.
MiddleEnd copy_middle(const Run& run, platform::KernelPipe& pipe, unsigned char* buffer, const char* name,
                      platform::Handle target, uint64_t at, uint64_t from, uint32_t size, long& error) {
    bool recode = translates(run.table, name);
    uint64_t moved = 0;
    if (target != platform::kNoHandle && !recode)
        moved = platform::copy_range(pipe, run.source, from, target, at, size).moved;
    // copy_range leaves the target's position alone, so it is set even when every byte moved: the
    // loop's writes, and the tail write_job adds next, start from it. A short or declined kernel
    // copy needs no case of its own, as the loop goes on from `moved`.
    if (target != platform::kNoHandle && !platform::set_file_position(target, at + moved)) return MiddleEnd::write_short;
    while (moved < size) {
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kBufferSize, size - moved));
        platform::ReadResult got = platform::read_bytes_at(run.source, buffer, n, from + moved);
        // A source that ends early counts as a failed read; going on would loop forever on zero
        // bytes.
        if (!got.ok || got.count == 0) {
            error = got.error;
            return MiddleEnd::read_failed;
        }
        if (recode) translate_piece(run.table, name, buffer, got.count);
        if (target != platform::kNoHandle && platform::write_bytes(target, buffer, got.count, &error) < got.count)
            return MiddleEnd::write_short;
        moved += got.count;
    }
    return MiddleEnd::done;
}

// make_again passes 0 and so borrows the first worker's pipe and buffer, which works only because
// take_back_later has waited for every job by then.
Outcome write_job(FileWorkers& p, FileJob& job, uint32_t worker, platform::Handle target) {
    Run& run = *p.run;
    const unsigned char* data = job_data(p, job);
    if (platform::write_bytes(target, data, job.head_size, &job.error) < job.head_size) return Outcome::write_short;
    if (job.middle_size > 0) {
        MiddleEnd end = copy_middle(run, run.pipes[worker], p.buffers[worker], job_name(p, job), target,
                                    job.head_size, job.middle_from, job.middle_size, job.error);
        if (end != MiddleEnd::done) return end == MiddleEnd::read_failed ? Outcome::read_failed : Outcome::write_short;
    }
    // The ring holds head and tail side by side, without the middle: with data_size 1000,
    // head_size 100 and middle_size 800, the tail is the 100 bytes at data + 100, written at file
    // offset 900.
    uint32_t tail = job.data_size - job.head_size - job.middle_size;
    if (platform::write_bytes(target, data + job.head_size, tail, &job.error) < tail) return Outcome::write_short;
    return Outcome::made;
}

namespace {

void make_job(FileWorkers& p, FileJob& job, bool cancelled, uint32_t worker) {
    Run& run = *p.run;
    job.outcome = Outcome::declined;
    job.error = 0;
    job.created = false;
    if (cancelled) return;
    const char* name = job_name(p, job);
    // Translated whatever comes of the open, so a job made again finds its
    // bytes as they are to be written.
    if (job.recode) translate_piece(run.table, name, job_data(p, job), job.data_size - job.middle_size);
    platform::Handle target = platform::create_new_target(run.start_dir, name);
    if (target == platform::kNoHandle) return;
    job.created = true;
    // Noted before any write, so take_back can remove even a partly written file.
    job.made = platform::identify(target);
    job.outcome = write_job(p, job, worker, target);
    long close_error = 0;
    bool closed = platform::close_target(target, &close_error);
    // A failed write keeps its own outcome and error.
    if (job.outcome == Outcome::made && !closed) {
        job.outcome = Outcome::close_failed;
        job.error = close_error;
    }
}

}  // namespace

void post(WorkerQueue& q, uint64_t index) {
    uint64_t posted = q.posted.load(std::memory_order_relaxed);
    q.jobs[posted % kSlots] = index;
    // Release publishes the index stored just above to the worker's acquire load.
    q.posted.store(posted + 1, std::memory_order_release);
    q.posted.notify_one();
}

void serve(FileWorkers& p, uint32_t worker) {
    WorkerQueue& q = p.queues[worker];
    for (;;) {
        uint64_t posted = q.posted.load(std::memory_order_acquire);
        if (q.taken == posted) {
            q.posted.wait(posted, std::memory_order_acquire);
            continue;
        }
        uint64_t index = q.jobs[q.taken++ % kSlots];
        if (index == kStop) return;
        make_job(p, slot(p, index), p.cancelled.load(std::memory_order_acquire), worker);
        std::atomic<bool>& done = p.finished[index % kSlots];
        // Every write to the job has to come before this store, which hands it back.
        done.store(true, std::memory_order_release);
        done.notify_one();
    }
}

bool is_finished(FileWorkers& p, uint64_t index) { return p.finished[index % kSlots].load(std::memory_order_acquire); }

void wait_for(FileWorkers& p, uint64_t index) {
    std::atomic<bool>& done = p.finished[index % kSlots];
    while (!done.load(std::memory_order_acquire)) done.wait(false, std::memory_order_acquire);
}

// Every job handed out has finished: nothing changes the tree but the caller.
void wait_for_all(FileWorkers& p) {
    for (uint64_t i = p.first; i < p.next; ++i) wait_for(p, i);
}

}  // namespace pondrel::workers
