#include "extract/worker_take_back.h"

#include "core/say.h"
#include "extract/entry_paths.h"
#include "extract/worker_commit.h"
#include "extract/worker_jobs.h"

namespace pondrel::workers {

// What a job made goes again, but only while its name still leads to that
// very file: one swapped for a link meanwhile is someone else's.
void take_back(Run& run, FileWorkers& p, FileJob& job) {
    const char* name = job_name(p, job);
    if (job.created && !platform::remove_made(run.start_dir, name, job.made, job.directory))
        report_unsafe_name(run, name);
    job.created = false;
    job.outcome = Outcome::declined;
}

// Every later entry a worker or the scan made something for is taken back,
// newest first, to be made again in its own turn: the tree is then as one
// thread would have left it.
void take_back_later(Run& run, FileWorkers& p) {
    wait_for_all(p);
    for (uint64_t i = p.next; i-- > p.first + 1;) take_back(run, p, slot(p, i));
}

// A fatal stop while an entry is taken: every later entry made something
// that never happened, so it goes.
void undo_later(Run& run) {
    FileWorkers& p = workers_of(run);
    if (!p.taking) {
        take_all(run, p);
        return;
    }
    p.cancelled.store(true, std::memory_order_release);
    take_back_later(run, p);
}

// A stop signal: what workers made for entries that have no line yet goes,
// so every file left is one a line names.
void take_back_unsaid(Run& run) {
    FileWorkers& p = workers_of(run);
    set_say_gate(nullptr, nullptr);
    p.cancelled.store(true, std::memory_order_release);
    wait_for_all(p);
    for (uint64_t i = p.next; i-- > p.first;) take_back(run, p, slot(p, i));
}

}  // namespace pondrel::workers
