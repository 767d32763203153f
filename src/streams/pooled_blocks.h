#pragma once
// The reading side of a block pool, for decoders whose blocks carry their
// sizes: the stream's thread queues the next blocks' bytes while workers
// decode, and hands out each block's bytes in turn. The lines, the bytes and
// where the outer source goes on are those of decoding one block at a time.
#include "streams/block_pool.h"
#include "streams/stream_decoder.h"

namespace pondrel {

struct PoolShape {
    uint32_t workers;  // at most, when the stream is taken
    uint32_t out_cap;  // the largest block unpacked
    DecodeBlock decode;
};

struct BlockReader {
    BlockPool* pool = nullptr;
    bool handing = false;           // the oldest block's bytes are being handed out
    Unpack ended = Unpack::more;    // why no more blocks were queued
    BlockReader() = default;
    BlockReader(const BlockReader&) = delete;
    BlockReader& operator=(const BlockReader&) = delete;
    ~BlockReader() { stop_pool(pool); }
};

// A trial decodes here, one block at a time; once the stream is taken and the
// pool is empty, workers take over.
inline void fit_pool(Run& run, BlockReader& r, const PoolShape& shape, const void* format) {
    uint32_t want = run.stream.outer.keep_all ? 0 : block_workers(shape.workers);
    if (r.pool && (pool_threads(*r.pool) == want || !pool_idle(*r.pool))) return;
    stop_pool(r.pool);
    r.pool = start_pool(want, shape.out_cap, shape.decode, format);
}

// Damage in the oldest block: what was read past it goes back to the outer
// bytes, so the source goes on where one-block-at-a-time decoding left it.
inline void give_back_behind(Run& run, BlockPool& pool) {
    for (uint32_t i = pool_behind(pool); i-- > 0;) {
        const BlockJob& j = pool_behind_at(pool, i);
        outer_give_back(run, j.in, j.in_len);
    }
    pool_drop(pool);
}

// Points st.out at the next block's bytes, as a block decoder's `next` for
// hand_out_blocks. `read` queues one more block, taking its bytes, or says
// why none follows.
template <class State>
Unpack next_pooled_block(Run& run, State& st, const PoolShape& shape,
                         Unpack (*read)(Run&, State&, BlockPool&)) {
    BlockReader& r = st.blocks;
    if (r.handing) {
        BlockJob& j = *pool_oldest(*r.pool);
        r.handing = false;
        if (j.part && !run.stream.outer.keep_all) {
            j.part = false;
            j.skip = j.out_len;
            pool_redo(*r.pool);
        } else {
            pool_retire(*r.pool);
        }
    }
    fit_pool(run, r, shape, &st);
    while (r.ended == Unpack::more && !pool_full(*r.pool)) r.ended = read(run, st, *r.pool);
    BlockJob* j = pool_oldest(*r.pool);
    if (!j) return r.ended;
    if (!j->good) {
        give_back_behind(run, *r.pool);
        r.ended = Unpack::more;
        return Unpack::damaged;
    }
    st.out = j->out;
    st.out_pos = j->skip;
    st.out_len = j->out_len;
    r.handing = true;
    return Unpack::more;
}

// Copies the next `n` outer bytes into a slot and takes them.
inline BlockJob& queue_bytes(Run& run, BlockPool& pool, const unsigned char* at, uint32_t n) {
    BlockJob& j = pool_slot(pool, n);
    std::memcpy(j.in, at, n);
    j.in_len = n;
    outer_take(run, n);
    return j;
}

}  // namespace pondrel
