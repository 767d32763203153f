#pragma once
// Entries handed out are taken in archive order: each one's line, counts and
// failure come out as one thread would have had them, and one a worker could
// not make is made here in its turn.
#include "extract/worker_pool.h"

namespace pondrel::workers {

RunCounts plus(RunCounts a, const RunCounts& b, const RunCounts& minus);
// Counted as made when handed out, so the next entry's counts are those it
// would begin with; what it really did counts once it is taken.
void count_as_made(RunCounts& counts, const FileJob& job, int sign);
// A worker found the name taken or its parent missing, or the entry was
// taken back: it is made here as one thread would make it, on the tree as
// it stood then, with its counts as they stood then.
Step make_again(Run& run, FileWorkers& p, FileJob& job);
void forget_job(FileWorkers& p, const FileJob& job);
Step take_oldest(Run& run, FileWorkers& p);
Step take_all(Run& run, FileWorkers& p);
Step take_finished(Run& run, FileWorkers& p);

}  // namespace pondrel::workers
