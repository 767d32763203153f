#include "extract/worker_ring.h"

namespace pondrel::workers {

// Room in the ring for `n` bytes after the newest job's, or from its front
// while the oldest job still lies ahead of that; never reaching the oldest.
bool ring_room(FileWorkers& p, uint32_t n, uint32_t& at) {
    if (p.first == p.next) p.ring_tail = 0;
    uint32_t head = p.first == p.next ? 0 : slot(p, p.first).at;
    uint32_t tail = p.ring_tail;
    if (p.first == p.next || tail > head) {
        if (kRingSize - tail >= n) return at = tail, true;
        if (head > n) return at = 0, true;
        return false;
    }
    if (head - tail > n) return at = tail, true;
    return false;
}

}  // namespace pondrel::workers
