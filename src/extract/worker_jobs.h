#pragma once
// What a worker thread does with a job: makes the file, writes its data
// (the middle of a big one straight from the source), and says it is done.
#include "extract/worker_pool.h"

namespace pondrel::workers {

enum class MiddleEnd { done, write_short, read_failed };

// Data left in the source, copied from its offset: by the kernel where the
// bytes go as they are, else read, translated and written through `buffer`.
// With no target it is only read, as passing it over reads it. `error`: the
// system's reason when it did not end done.
MiddleEnd copy_middle(const Run& run, platform::KernelPipe& pipe, unsigned char* buffer, const char* name,
                      platform::Handle target, uint64_t at, uint64_t from, uint32_t size, long& error);
Outcome write_job(FileWorkers& p, FileJob& job, uint32_t worker, platform::Handle target);

constexpr uint64_t kStop = UINT64_MAX;  // posted last: the worker returns

// Hands job `index` to the queue's worker.
void post(WorkerQueue& q, uint64_t index);
void serve(FileWorkers& p, uint32_t worker);
bool is_finished(FileWorkers& p, uint64_t index);
void wait_for(FileWorkers& p, uint64_t index);
// Every job handed out has finished: nothing changes the tree but the caller.
void wait_for_all(FileWorkers& p);

}  // namespace pondrel::workers
