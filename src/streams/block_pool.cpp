/*
 * Runs a ring of block slots between one calling thread, which fills and empties them, and up to
 * four workers that decode in between. A block goes through pool_slot, pool_submit, pool_oldest
 * and pool_retire in that order, and its slot state says who may touch its job. The lock covers
 * the states and ring position, but is let go while a worker decodes.
 */
#include "streams/block_pool.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/platform.h"

namespace pondrel {

namespace {

inline constexpr uint32_t kMaxWorkers = 4;
inline constexpr uint32_t kMaxSlots = kMaxWorkers + 1;

enum class Slot : uint8_t { free, queued, decoding, done };

}  // namespace

struct BlockPool {
    BlockJob jobs[kMaxSlots];
    Slot state[kMaxSlots] = {};
    uint32_t slots = 0;
    uint32_t out_cap = 0;
    uint32_t oldest = 0;  // the oldest slot in use
    uint32_t used = 0;    // slots queued, decoded or handed out, from `oldest` on
    DecodeBlock decode = nullptr;
    const void* format = nullptr;
    std::mutex lock;
    std::condition_variable work;  // a block was queued, or the pool stops
    std::condition_variable done;  // a block was decoded
    bool stopping = false;
    std::thread threads[kMaxWorkers];
    uint32_t thread_count = 0;

    ~BlockPool() {
        for (BlockJob& j : jobs) {
            delete[] j.in;
            delete[] j.out;
        }
    }
};

namespace {

// Wraps round the ring: with 5 slots and `oldest` 3, `i` 3 gives slot 1.
uint32_t slot_at(const BlockPool& p, uint32_t i) { return (p.oldest + i) % p.slots; }

// The first queued block in stream order, so the oldest is never starved.
bool next_queued(BlockPool& p, uint32_t& slot) {
    for (uint32_t i = 0; i < p.used; ++i) {
        uint32_t s = slot_at(p, i);
        if (p.state[s] == Slot::queued) {
            slot = s;
            return true;
        }
    }
    return false;
}

void decode_job(BlockPool& p, BlockJob& j) {
    // Made on first use and kept as the slot is reused; ~BlockPool frees it.
    if (!j.out) j.out = new unsigned char[p.out_cap];  // its pages are touched only as written
    if (j.bare) {
        j.good = true;
        j.out_len = 0;
        return;
    }
    p.decode(j, p.format);
}

void decode_blocks(BlockPool& p) {
    std::unique_lock<std::mutex> hold(p.lock);
    for (;;) {
        uint32_t s = 0;
        p.work.wait(hold, [&] { return p.stopping || next_queued(p, s); });
        // Stopping goes before queued work, so blocks still queued are left undecoded.
        if (p.stopping) return;
        // Marked before the lock is let go, or another worker could pick the same slot.
        p.state[s] = Slot::decoding;
        hold.unlock();
        decode_job(p, p.jobs[s]);
        hold.lock();
        p.state[s] = Slot::done;
        p.done.notify_all();
    }
}

// Marks slot `s` queued, or decodes it here when the pool has no threads.
void queue_slot(BlockPool& p, uint32_t s) {
    if (p.thread_count == 0) {
        decode_job(p, p.jobs[s]);
        p.state[s] = Slot::done;
        return;
    }
    {
        // Under the lock, so a worker cannot miss the change between testing its condition and
        // going to sleep.
        std::lock_guard<std::mutex> hold(p.lock);
        p.state[s] = Slot::queued;
    }
    p.work.notify_one();
}

}  // namespace

uint32_t block_workers(uint32_t most) {
    static const uint32_t cores = std::thread::hardware_concurrency();  // the system reads a file for it
    // Also covers 0, which the library gives when the count is unknown.
    if (cores < 2) return 0;
    return std::min({most, kMaxWorkers, cores});
}

BlockPool* start_pool(uint32_t workers, uint32_t out_cap, DecodeBlock decode, const void* format) {
    auto* p = new BlockPool;
    // 3 workers get 4 slots; 0 workers get 1 slot and no threads.
    p->slots = std::min(workers, kMaxWorkers) + 1;
    p->out_cap = out_cap;
    p->decode = decode;
    p->format = format;
    p->thread_count = p->slots - 1;
    platform::SignalsKeptFromNewThreads kept;
    for (uint32_t i = 0; i < p->thread_count; ++i) p->threads[i] = std::thread(decode_blocks, std::ref(*p));
    return p;
}

void stop_pool(BlockPool* p) {
    if (!p) return;
    {
        std::lock_guard<std::mutex> hold(p->lock);
        p->stopping = true;
    }
    p->work.notify_all();
    // Every thread must have ended before the delete, as each uses the pool's lock and buffers.
    for (uint32_t i = 0; i < p->thread_count; ++i) p->threads[i].join();
    delete p;
}

uint32_t pool_threads(const BlockPool& p) { return p.thread_count; }

bool pool_full(const BlockPool& p) { return p.used == p.slots; }

bool pool_idle(const BlockPool& p) { return p.used == 0; }

BlockJob& pool_slot(BlockPool& p, uint32_t in_need) {
    BlockJob& j = p.jobs[slot_at(p, p.used)];
    // Input room only grows, and growing it does not keep the old bytes.
    if (j.in_cap < in_need) {
        delete[] j.in;
        j.in = new unsigned char[in_need];
        j.in_cap = in_need;
    }
    // `at` is not reset here, so it holds the slot's previous value until the caller sets it.
    j.in_len = j.data_at = j.packed = j.size = j.skip = j.out_len = 0;
    j.part = j.cut = j.bare = j.good = j.unchecked = j.stopped = false;
    return j;
}

void pool_submit(BlockPool& p) {
    uint32_t s;
    {
        std::lock_guard<std::mutex> hold(p.lock);
        s = slot_at(p, p.used);
        ++p.used;
    }
    queue_slot(p, s);
}

// The block keeps its place and `used` stays the same, so the next pool_oldest waits for it again.
void pool_redo(BlockPool& p) { queue_slot(p, p.oldest); }

BlockJob* pool_oldest(BlockPool& p) {
    std::unique_lock<std::mutex> hold(p.lock);
    if (p.used == 0) return nullptr;
    uint32_t s = p.oldest;
    p.done.wait(hold, [&] { return p.state[s] == Slot::done; });
    // Usable without the lock until pool_retire or pool_redo, since workers take only queued
    // slots.
    return &p.jobs[s];
}

void pool_retire(BlockPool& p) {
    std::lock_guard<std::mutex> hold(p.lock);
    p.state[p.oldest] = Slot::free;
    p.oldest = (p.oldest + 1) % p.slots;
    // Needs a block in use: at 0 the unsigned count would wrap.
    --p.used;
}

uint32_t pool_behind(const BlockPool& p) { return p.used > 0 ? p.used - 1 : 0; }

// `i` 0 is the block just after the oldest. It may still be decoding, so its results are not
// settled.
const BlockJob& pool_behind_at(const BlockPool& p, uint32_t i) { return p.jobs[slot_at(p, i + 1)]; }

void pool_drop(BlockPool& p) {
    std::unique_lock<std::mutex> hold(p.lock);
    // Blocks still waiting are taken back first, so no worker picks them up.
    for (uint32_t i = 0; i < p.used; ++i)
        if (p.state[slot_at(p, i)] == Slot::queued) p.state[slot_at(p, i)] = Slot::free;
    // A worker still writes to its job's buffers, so no slot is freed for reuse until none is
    // decoding.
    p.done.wait(hold, [&] {
        for (uint32_t i = 0; i < p.slots; ++i)
            if (p.state[i] == Slot::decoding) return false;
        return true;
    });
    for (uint32_t i = 0; i < p.slots; ++i) p.state[i] = Slot::free;
    // `oldest` stays where it is, as an empty ring can start at any slot.
    p.used = 0;
}

}  // namespace pondrel
