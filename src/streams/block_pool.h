#pragma once
// Blocks of a stream that decode alone (lz4's legacy frame, lzop): decoded on
// a few threads while the stream's own thread reads ahead, and handed back in
// the stream's order.
#include <cstdint>

namespace pondrel {

struct BlockJob {
    uint64_t at = 0;              // the stream's outer bytes taken before this block's
    unsigned char* in = nullptr;  // every outer byte taken for this block
    uint32_t in_len = 0;
    uint32_t in_cap = 0;
    uint32_t data_at = 0;     // the block's data in `in`, after its header
    uint32_t packed = 0;      // bytes of data
    uint32_t size = 0;        // what they unpack to, where the format says
    uint32_t skip = 0;        // unpacked bytes already handed out, by a trial
    bool part = false;        // a trial wants only the start: unpacked whole later
    bool cut = false;         // the source ended inside the block
    bool bare = false;        // bytes taken with no block in them (an end mark)
    unsigned char* out = nullptr;
    uint32_t out_len = 0;
    bool good = false;        // decoded, and its checks held
    // Its checks failed, or it stopped at an error: its bytes are handed out
    // all the same, named as such, and the stream goes on as after damage.
    bool unchecked = false;
    // Its data failed to decode: out_len bytes came before the error. They
    // are handed out unchecked, then the block is damage like one that gave none.
    bool stopped = false;
};

// Unpacks job.in into job.out (room for the pool's out_cap bytes), setting
// out_len and good.
using DecodeBlock = void (*)(BlockJob& job, const void* format);

struct BlockPool;

// Threads worth starting for a stream's blocks on this machine: 0 when one
// core would run them as fast.
uint32_t block_workers(uint32_t most);
// `workers` threads, and one slot more than that, so one block is handed out
// while the others decode. With none, a block is decoded when it is queued.
BlockPool* start_pool(uint32_t workers, uint32_t out_cap, DecodeBlock decode, const void* format);
void stop_pool(BlockPool* pool);
uint32_t pool_threads(const BlockPool& pool);
bool pool_full(const BlockPool& pool);
bool pool_idle(const BlockPool& pool);
// The next slot to fill, in stream order, with room for `in_need` input
// bytes; only when the pool is not full.
BlockJob& pool_slot(BlockPool& pool, uint32_t in_need);
// Queues the slot pool_slot gave last.
void pool_submit(BlockPool& pool);
// Queues the oldest block again, once its fields say what to do differently.
void pool_redo(BlockPool& pool);
// Waits for the oldest queued block; null when none is queued.
BlockJob* pool_oldest(BlockPool& pool);
// The oldest block was handed out: its slot is free again.
void pool_retire(BlockPool& pool);
// Queued blocks after the oldest, in order: `i` from 0 to pool_behind() - 1.
uint32_t pool_behind(const BlockPool& pool);
const BlockJob& pool_behind_at(const BlockPool& pool, uint32_t i);
// Forgets every queued block, once those being decoded are done.
void pool_drop(BlockPool& pool);

}  // namespace pondrel
