#pragma once
// What workers made ahead of its turn goes again when the turn comes to
// differ: a declined entry, a fault, a fatal stop or a stop signal.
#include "extract/worker_pool.h"

namespace pondrel::workers {

// What a job made goes again, but only while its name still leads to that
// very file: one swapped for a link meanwhile is someone else's.
void take_back(Run& run, FileWorkers& p, FileJob& job);
// Every later entry a worker or the scan made something for is taken back,
// newest first, to be made again in its own turn: the tree is then as one
// thread would have left it.
void take_back_later(Run& run, FileWorkers& p);
// A fatal stop while an entry is taken: every later entry made something
// that never happened, so it goes.
void undo_later(Run& run);
// A stop signal: what workers made for entries that have no line yet goes,
// so every file left is one a line names.
void take_back_unsaid(Run& run);

}  // namespace pondrel::workers
