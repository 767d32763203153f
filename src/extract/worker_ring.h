#pragma once
// Room in the ring for the next job's name and data.
#include "extract/worker_pool.h"

namespace pondrel::workers {

// Room in the ring for `n` bytes after the newest job's, or from its front
// while the oldest job still lies ahead of that; never reaching the oldest.
bool ring_room(FileWorkers& p, uint32_t n, uint32_t& at);

}  // namespace pondrel::workers
