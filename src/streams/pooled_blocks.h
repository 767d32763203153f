#pragma once
// The reading side of a block pool, for decoders whose blocks carry their
// sizes: the stream's thread queues the next blocks' bytes while workers
// decode, and hands out each block's bytes in turn. The lines, the bytes and
// where the outer source goes on are those of decoding one block at a time.
#include "streams/block_pool.h"
#include "streams/stream_decoder.h"
#include "streams/stream_magic.h"

namespace pondrel {

struct PoolShape {
    uint32_t workers;  // at most, when the stream is taken
    uint32_t out_cap;  // the largest block unpacked
    DecodeBlock decode;
};

// The last damage met, for the format's resume: offsets as the stream's
// `taken` counts them.
struct BlockDamage {
    uint64_t at = 0;        // the first byte of what could not be decoded
    uint64_t declared = 0;  // where its header said the next block starts; 0: no header held
    uint32_t size = 0;      // what its header said it unpacks to
    uint32_t handed = 0;    // of its bytes, handed out before it failed (by a trial)
    bool stopped = false;   // they are what it decoded before an error
};

struct BlockReader {
    BlockPool* pool = nullptr;
    bool handing = false;           // the oldest block's bytes are being handed out
    Unpack ended = Unpack::more;    // why no more blocks were queued
    BlockDamage damage;
    uint64_t good_blocks = 0;       // blocks handed out, and their outer bytes:
    uint64_t good_bytes = 0;        // how long a block runs, for counting lost ones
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

// Damage in the oldest block: what was read past its header goes back to the
// outer bytes, so a search for where to go on starts inside it, and the
// source goes on there when there is none.
inline void give_back_behind(Run& run, BlockReader& r, const BlockJob& damaged) {
    BlockPool& pool = *r.pool;
    for (uint32_t i = pool_behind(pool); i-- > 0;) {
        const BlockJob& j = pool_behind_at(pool, i);
        outer_give_back(run, j.in, j.in_len);
    }
    outer_give_back(run, damaged.in + damaged.data_at, damaged.in_len - damaged.data_at);
    uint32_t handed = damaged.stopped ? damaged.out_len : damaged.skip;
    r.damage = {damaged.at, damaged.cut ? 0 : damaged.at + damaged.in_len, damaged.size, handed, damaged.stopped};
    pool_drop(pool);
    r.ended = Unpack::more;
}

// After a block whose checks failed was handed out: damage that ends where
// the block does, so the format's resume goes on at the block after it; of
// one that stopped at an error, damage at its start as if it gave nothing.
inline Unpack damage_after_unchecked(Run& run, BlockReader& r) {
    BlockPool& pool = *r.pool;
    const BlockJob& failed = *pool_oldest(pool);
    if (failed.stopped) {
        give_back_behind(run, r, failed);
        return Unpack::damaged;
    }
    uint64_t end = failed.at + failed.in_len;
    for (uint32_t i = pool_behind(pool); i-- > 0;) {
        const BlockJob& j = pool_behind_at(pool, i);
        outer_give_back(run, j.in, j.in_len);
    }
    r.damage = {end, end, 0, 0, false};
    pool_drop(pool);
    r.ended = Unpack::more;
    return Unpack::damaged;
}

// On trial a block whose checks failed stands for the stream's start only
// where its bytes begin as an archive does; else it is damage, and the
// stream's header tells whether it is a stream.
inline bool trial_may_take(const Run& run, const BlockJob& j) {
    return !run.stream.outer.keep_all || (j.out_len >= j.skip + 6 && is_newc_signature(j.out + j.skip));
}

// Points st.out at the next block's bytes, as a block decoder's `next` for
// hand_out_blocks. `read` queues one more block, taking its bytes, or says
// why none follows. After damage, r.damage says where; once the format's
// resume has moved on, unpacking goes on from there.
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
        } else if (j.unchecked) {
            return damage_after_unchecked(run, r);
        } else {
            pool_retire(*r.pool);
        }
    }
    fit_pool(run, r, shape, &st);
    while (r.ended == Unpack::more && !pool_full(*r.pool)) r.ended = read(run, st, *r.pool);
    BlockJob* j = pool_oldest(*r.pool);
    if (j && j->unchecked && !trial_may_take(run, *j)) j->good = j->stopped = j->unchecked = false;
    if (!j) {
        // Damage where a header was due: nothing of it is known.
        Unpack why = r.ended;
        if (why == Unpack::damaged) {
            r.damage = {run.stream.taken, 0, 0, 0, false};
            r.ended = Unpack::more;
        }
        return why;
    }
    if (!j->good) {
        give_back_behind(run, r, *j);
        return Unpack::damaged;
    }
    if (!j->bare && !j->stopped) {
        ++r.good_blocks;
        r.good_bytes += j->in_len;
    }
    st.out = j->out;
    st.out_pos = j->skip;
    st.out_len = j->out_len;
    st.out_checked = !j->unchecked;
    r.handing = true;
    return Unpack::more;
}

// Blocks lost between the damage and a resume at `resume_at`: one when the
// next block stood where the damaged one's header said; else as many as the
// bytes passed over hold at the length blocks ran so far, at least one.
inline uint64_t blocks_lost(const BlockReader& r, uint64_t resume_at) {
    if (r.damage.declared == resume_at || r.good_blocks == 0) return 1;
    uint64_t mean = r.good_bytes / r.good_blocks;
    uint64_t n = (resume_at - r.damage.at + mean / 2) / mean;
    return n > 0 ? n : 1;
}

// Copies the next `n` outer bytes into a slot and takes them.
inline BlockJob& queue_bytes(Run& run, BlockPool& pool, const unsigned char* at, uint32_t n) {
    BlockJob& j = pool_slot(pool, n);
    j.at = run.stream.taken;
    std::memcpy(j.in, at, n);
    j.in_len = n;
    outer_take(run, n);
    return j;
}

}  // namespace pondrel
