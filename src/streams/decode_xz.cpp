// xz and the .lzma alone format, both by liblzma. xz blocks decode apart,
// those whose headers give their sizes (as xz -T writes them) on a few
// threads, handed out in order; the stream's header, index and footer are
// checked here as liblzma checks them. xz streams that follow one another
// are one stream.
#include <lzma.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "streams/ordered_pool.h"
#include "streams/stream_decoder.h"
#include "streams/xz_blocks.h"
#include "streams/xz_index.h"

namespace pondrel {

namespace {

struct LzmaState {
    lzma_stream z = LZMA_STREAM_INIT;
    ~LzmaState() { lzma_end(&z); }
};

// A dictionary past the cap stops the decoder at the header that asks for it.
bool start_alone(lzma_stream& z, uint64_t cap) { return lzma_alone_decoder(&z, cap) == LZMA_OK; }

bool open_with(Run& run, bool (*start)(lzma_stream&, uint64_t)) {
    auto* st = new LzmaState;
    if (!start(st->z, memory_cap(run))) {
        delete st;
        return false;
    }
    adopt_state(run, st);
    return true;
}

bool open_lzma(Run& run) { return open_with(run, start_alone); }

// The .lzma alone format has no blocks and no points to go on from.
Unpack unpack_lzma(Run& run, unsigned char* dst, uint32_t n, uint32_t& made) {
    lzma_stream& z = static_cast<LzmaState*>(run.stream.decoder)->z;
    while (made < n) {
        OuterView in = outer_bytes(run, 1);
        if (in.failed) return Unpack::read_failed;
        z.next_in = in.at;
        z.avail_in = in.count;
        z.next_out = dst + made;
        z.avail_out = n - made;
        lzma_ret ret = lzma_code(&z, LZMA_RUN);
        outer_take(run, static_cast<uint32_t>(in.count - z.avail_in));
        uint32_t before = made;
        made = static_cast<uint32_t>(n - z.avail_out);
        if (ret == LZMA_STREAM_END) return Unpack::end;
        if (ret == LZMA_MEMLIMIT_ERROR) run.stream.needs = lzma_memusage(&z);
        if (ret != LZMA_OK && ret != LZMA_BUF_ERROR) return Unpack::damaged;
        if (in.count == 0 && made == before) return Unpack::damaged;  // the source ended inside
    }
    return Unpack::more;
}

// Without unpacking, an xz stream ends at the first footer that matches its
// header; streams that follow directly are passed with it.
void pass_xz(Run& run) {
    for (;;) {
        OuterView head = outer_bytes(run, 12);
        if (head.failed || head.count < 12) return;
        unsigned char flags[2] = {head.at[6], head.at[7]};
        outer_take(run, 12);
        bool found = false;
        while (!found) {
            OuterView v = outer_bytes(run, 12);
            if (v.failed || v.count < 12) {
                outer_take(run, v.count);
                return;
            }
            uint32_t i = 0;
            while (i + 12 <= v.count && !xz_footer_at(v.at + i, flags)) ++i;
            found = i + 12 <= v.count;
            outer_take(run, found ? i + 12 : i);
        }
        if (!outer_starts_with(run, "\xfd\x37\x7a\x58\x5a\x00", 6)) return;
    }
}

// What the blocks queued ahead may unpack to together (room for one 24 MiB
// block, as xz -T0 cuts them, per thread), and the largest block whose bytes
// are copied out for a thread; a block past either, or whose header lacks
// its sizes, decodes here, its bytes streamed.
inline constexpr uint64_t kQueuedOutput = 128ull << 20;
inline constexpr uint64_t kMostCopiedBlock = 8u << 20;
inline constexpr uint32_t kQueuedBeyondThreads = 2;
inline constexpr uint32_t kHereChunk = 1u << 20;
// A search for a block header past damage looks at the bytes at hand first,
// asking for this many, then reads on; a header may start this close to
// their end.
inline constexpr uint32_t kSearchFirst = 64u << 10;
inline constexpr uint32_t kLargestHeader = 1024;
// A trial keeps every outer byte read until it ends, in a buffer of 9 MiB:
// blocks are queued during it only while this many bytes were taken.
inline constexpr uint64_t kTrialBytes = 8u << 20;

// What the reading of the stream queues, in the stream's order: a block
// for a thread, a block to decode here (from the source, or from its bytes
// copied out), the end of a stream whose index and footer hold, or damage
// found in the stream's own fields.
struct XzJob {
    enum class Kind { block, here, copied_here, stream_end, damage } kind = Kind::block;
    uint64_t at = 0;       // the block header; or the first byte after a stream, or the damage
    uint64_t next_at = 0;  // the first byte after the block
    bool next_stream = false;
    std::unique_ptr<XzBlockHeader> header;
    std::vector<unsigned char> in;
    std::unique_ptr<unsigned char[]> out;
    XzBlockDecode got{LZMA_OK, 0, 0};
    uint64_t size() const { return header ? header->block.uncompressed_size : 0; }
};

void decode_job(XzJob& job) {
    if (job.kind != XzJob::Kind::block) return;
    job.got = decode_xz_block(*job.header, job.in.data(), job.in.size(), job.out.get(), job.size());
    job.in = {};
}

enum class Part { stream_header, block, index, footer, done };

struct XzState {
    OrderedPool<XzJob> pool{block_threads(), decode_job};
    uint32_t most_queued = block_threads() + kQueuedBeyondThreads;
    uint64_t queued_out = 0;
    // Reading the stream's fields, ahead of what is handed out.
    Part part = Part::stream_header;
    lzma_stream_flags flags{};
    uint64_t stream_at = 0;             // the stream's header, as `taken` counts
    unsigned char flag_bytes[2] = {};   // its flags as they stand there
    lzma_index_hash* hash = nullptr;  // the blocks so far, for the index to match
    bool stream_damaged = false;      // blocks were lost: the index is passed, not matched
    lzma_stream index = LZMA_STREAM_INIT;
    lzma_index* passed_index = nullptr;
    uint64_t index_at = 0;
    bool waiting = false;  // a block decoded here comes next: nothing is read past it
    bool trial_full = false;  // the next block waits for the trial's end
    // A block decoded on this thread.
    std::unique_ptr<XzJob> here;
    lzma_stream z = LZMA_STREAM_INIT;
    uint64_t here_made = 0;
    std::unique_ptr<XzJob> copied;  // its bytes copied out, as for a thread
    std::unique_ptr<unsigned char[]> chunk;
    // Handing out.
    std::unique_ptr<XzJob> current;
    std::unique_ptr<XzJob> held;  // the next job, taken by a resume
    const unsigned char* out = nullptr;
    uint32_t out_len = 0;
    uint32_t out_pos = 0;
    bool out_checked = false;  // the bytes at `out` end a block whose check held
    Unpack after_out = Unpack::more;
    // The last damage: where, what it lost, and whether the block after it
    // is already known (else a resume searches for one).
    uint64_t failed = 0;
    uint64_t lost = 0;
    bool lost_known = false;
    bool search = false;
    uint64_t expected_next = UINT64_MAX;  // where the damaged block would have ended
    uint64_t damaged_block = 0;  // the header of the block damage was met in, or where it was met
    uint64_t block_made = 0;     // what that block gave before it
    // The stream's index, read from the file once its damage needs it.
    std::unique_ptr<XzFileIndex> file_index;
    bool index_tried = false;

    ~XzState() {
        lzma_end(&z);
        lzma_end(&index);
        if (passed_index) lzma_index_end(passed_index, nullptr);
        if (hash) lzma_index_hash_end(hash, nullptr);
    }
};

bool open_xz(Run& run) {
    adopt_state(run, new XzState);
    return true;
}

// Queues what the reading met at the current position; damage stops it.
void queue_mark(Run& run, XzState& st, XzJob::Kind kind, bool next_stream = false) {
    auto job = std::make_unique<XzJob>();
    job->kind = kind;
    job->at = run.stream.taken;
    job->next_stream = next_stream;
    st.pool.submit(std::move(job), false);
    if (kind == XzJob::Kind::damage) st.part = Part::done;
}

// Damage met `n` bytes on, those taken with it, as one thread takes them.
void damage_after(Run& run, XzState& st, uint64_t n) {
    outer_take(run, static_cast<uint32_t>(n));
    queue_mark(run, st, XzJob::Kind::damage);
}

void read_stream_header(Run& run, XzState& st, const OuterView& v) {
    if (v.count < LZMA_STREAM_HEADER_SIZE || lzma_stream_header_decode(&st.flags, v.at) != LZMA_OK)
        return damage_after(run, st, std::min<uint64_t>(v.count, LZMA_STREAM_HEADER_SIZE));
    if (st.hash) lzma_index_hash_end(st.hash, nullptr);
    st.hash = lzma_index_hash_init(nullptr, nullptr);
    st.stream_damaged = false;
    st.stream_at = run.stream.taken;
    std::memcpy(st.flag_bytes, v.at + 6, 2);
    st.file_index.reset();
    st.index_tried = false;
    outer_take(run, LZMA_STREAM_HEADER_SIZE);
    st.part = Part::block;
}

// Copies a block's bytes, header first, into its job and takes them; the
// source may end first, and the block's decoder then says so.
bool copy_block(Run& run, XzJob& job, uint64_t total) {
    job.in.reserve(total);
    while (job.in.size() < total) {
        OuterView w = outer_bytes(run, static_cast<uint32_t>(std::min<uint64_t>(total - job.in.size(), 1u << 20)));
        if (w.failed) return false;
        if (w.count == 0) break;
        uint64_t n = std::min<uint64_t>(w.count, total - job.in.size());
        job.in.insert(job.in.end(), w.at, w.at + n);
        outer_take(run, static_cast<uint32_t>(n));
    }
    return true;
}

// A block header: the block is queued for a thread, or to be decoded here.
bool read_block_header(Run& run, XzState& st, const OuterView& v) {
    if (v.count > 0 && v.at[0] == 0) {
        st.part = Part::index;
        st.index_at = run.stream.taken;
        if (st.stream_damaged && lzma_index_decoder(&st.index, &st.passed_index, memory_cap(run)) != LZMA_OK)
            queue_mark(run, st, XzJob::Kind::damage);
        return true;
    }
    auto job = std::make_unique<XzJob>();
    job->header = std::make_unique<XzBlockHeader>();
    job->at = run.stream.taken;
    XzBlockHeader& h = *job->header;
    uint64_t header_size = v.count > 0 ? lzma_block_header_size_decode(v.at[0]) : 0;
    if (!h.read(v.at, v.count, st.flags.check)) {
        damage_after(run, st, std::min<uint64_t>(v.count, header_size));
        return true;
    }
    uint64_t needs = lzma_raw_decoder_memusage(h.filters);
    if (needs > memory_cap(run)) {
        run.stream.needs = needs;
        damage_after(run, st, header_size);
        return true;
    }
    if (!h.sizes_known() || h.total() > kMostCopiedBlock || h.block.uncompressed_size > kQueuedOutput) {
        outer_take(run, static_cast<uint32_t>(header_size));
        job->kind = XzJob::Kind::here;
        st.waiting = true;
        st.pool.submit(std::move(job), false);
        return true;
    }
    if (run.stream.outer.keep_all && st.pool.in_flight() > 0 && job->at + h.total() > kTrialBytes) {
        st.trial_full = true;  // read again once the trial is over
        return true;
    }
    if (!st.stream_damaged &&
        lzma_index_hash_append(st.hash, lzma_block_unpadded_size(&h.block), h.block.uncompressed_size) != LZMA_OK) {
        damage_after(run, st, header_size);
        return true;
    }
    job->next_at = job->at + h.total();
    if (!copy_block(run, *job, h.total())) return false;
    // With nothing ahead of it, a whole block decoded by a thread would keep
    // the files waiting for all of it: this one comes out piece by piece here
    // while the threads decode those after it.
    if (st.pool.in_flight() == 0) {
        job->kind = XzJob::Kind::copied_here;
        st.pool.submit(std::move(job), false);
        return true;
    }
    job->out.reset(new unsigned char[h.block.uncompressed_size + 1]);
    st.queued_out += h.block.uncompressed_size;
    st.pool.submit(std::move(job));
    return true;
}

// The index: matched against the blocks read, or, in a stream that lost
// blocks, only passed.
void read_index(Run& run, XzState& st, const OuterView& v) {
    if (v.count == 0) return queue_mark(run, st, XzJob::Kind::damage);
    lzma_ret ret;
    size_t used = 0;
    if (!st.stream_damaged) {
        ret = lzma_index_hash_decode(st.hash, v.at, &used, v.count);
    } else {
        st.index.next_in = v.at;
        st.index.avail_in = v.count;
        ret = lzma_code(&st.index, LZMA_RUN);
        used = v.count - st.index.avail_in;
    }
    outer_take(run, static_cast<uint32_t>(used));
    if (ret == LZMA_STREAM_END) st.part = Part::footer;
    else if (ret != LZMA_OK && ret != LZMA_BUF_ERROR) queue_mark(run, st, XzJob::Kind::damage);
}

void read_footer(Run& run, XzState& st, const OuterView& v) {
    lzma_stream_flags footer{};
    if (v.count < LZMA_STREAM_HEADER_SIZE || lzma_stream_footer_decode(&footer, v.at) != LZMA_OK ||
        lzma_stream_flags_compare(&st.flags, &footer) != LZMA_OK ||
        footer.backward_size != run.stream.taken - st.index_at)
        return damage_after(run, st, std::min<uint64_t>(v.count, LZMA_STREAM_HEADER_SIZE));
    outer_take(run, LZMA_STREAM_HEADER_SIZE);
    bool follows = outer_starts_with(run, reinterpret_cast<const char*>(kXzMagic), 6);
    queue_mark(run, st, XzJob::Kind::stream_end, follows);
    st.part = follows ? Part::stream_header : Part::done;
}

// Reads on, taking what it read, and queues until enough is in flight;
// false when the source could not be read.
bool fill_queue(Run& run, XzState& st) {
    if (!run.stream.outer.keep_all) st.trial_full = false;
    while (st.part != Part::done && !st.waiting && !st.trial_full && st.pool.in_flight() < st.most_queued &&
           (st.queued_out < kQueuedOutput || st.pool.in_flight() == 0)) {
        OuterView v = outer_bytes(run, 64u << 10);
        if (v.failed) return false;
        switch (st.part) {
            case Part::stream_header: read_stream_header(run, st, v); break;
            case Part::block:
                if (!read_block_header(run, st, v)) return false;
                break;
            case Part::index: read_index(run, st, v); break;
            case Part::footer: read_footer(run, st, v); break;
            case Part::done: break;
        }
    }
    return true;
}

void hand_out(XzState& st, std::unique_ptr<XzJob> job, uint64_t n) {
    st.current = std::move(job);
    st.out = st.current->out.get();
    st.out_len = static_cast<uint32_t>(n);
    st.out_pos = 0;
}

// Damage at `at`: what it lost, when the block's header said how much.
Unpack damaged_at(Run& run, XzState& st, uint64_t at, bool search, const XzJob* block, uint64_t made) {
    st.failed = at;
    st.search = search;
    st.lost_known = block && block->header->block.uncompressed_size != LZMA_VLI_UNKNOWN;
    st.lost = st.lost_known ? block->header->block.uncompressed_size - made : 0;
    st.expected_next = block && block->header->sizes_known() ? block->at + block->header->total() : UINT64_MAX;
    st.damaged_block = block ? block->at : at;
    st.block_made = block ? made : 0;
    (void)run;
    return Unpack::damaged;
}

// Decodes on this thread into the chunk, as much as it holds; what came out
// is handed out next.
lzma_ret decode_chunk(XzState& st, lzma_action action) {
    if (!st.chunk) st.chunk.reset(new unsigned char[kHereChunk]);
    st.z.next_out = st.chunk.get();
    st.z.avail_out = kHereChunk;
    lzma_ret ret = lzma_code(&st.z, action);
    st.out = st.chunk.get();
    st.out_len = kHereChunk - static_cast<uint32_t>(st.z.avail_out);
    st.out_pos = 0;
    st.out_checked = ret == LZMA_STREAM_END;
    st.here_made += st.out_len;
    return ret;
}

// The next stretch of a block decoded on this thread, its bytes streamed.
Unpack decode_here(Run& run, XzState& st) {
    for (;;) {
        OuterView in = outer_bytes(run, 1);
        if (in.failed) return Unpack::read_failed;
        st.z.next_in = in.at;
        st.z.avail_in = in.count;
        lzma_ret ret = decode_chunk(st, LZMA_RUN);
        outer_take(run, static_cast<uint32_t>(in.count - st.z.avail_in));
        uint32_t made = st.out_len;
        if (ret == LZMA_STREAM_END) {
            lzma_block& b = st.here->header->block;
            if (!st.stream_damaged &&
                lzma_index_hash_append(st.hash, lzma_block_unpadded_size(&b), b.uncompressed_size) != LZMA_OK)
                st.after_out = damaged_at(run, st, run.stream.taken, true, nullptr, 0);
            st.here.reset();
            st.waiting = false;
            lzma_end(&st.z);
            return Unpack::more;
        }
        bool cut = in.count == 0 && made == 0;
        if ((ret != LZMA_OK && ret != LZMA_BUF_ERROR) || cut) {
            st.after_out = damaged_at(run, st, run.stream.taken, true, st.here.get(), st.here_made);
            st.here.reset();
            st.waiting = false;
            lzma_end(&st.z);
            st.part = Part::done;
            return Unpack::more;
        }
        if (made > 0) return Unpack::more;
    }
}

// The next stretch of a block decoded on this thread from its copied bytes;
// all of them are there, so anything short of its end is damage, met as a
// thread's decoding of it would have met it.
Unpack decode_copied(Run& run, XzState& st) {
    XzJob& job = *st.copied;
    lzma_ret ret = decode_chunk(st, LZMA_FINISH);
    if (ret == LZMA_OK && st.out_len > 0) return Unpack::more;
    if (ret != LZMA_STREAM_END) {
        uint64_t used = job.in.size() - st.z.avail_in;
        st.after_out = damaged_at(run, st, job.at + used, false, &job, st.here_made);
    }
    st.copied.reset();
    lzma_end(&st.z);
    return Unpack::more;
}

// Takes one queued job on: its bytes to hand out, or what it says.
Unpack take_job(Run& run, XzState& st, std::unique_ptr<XzJob> job) {
    switch (job->kind) {
        case XzJob::Kind::block: {
            st.queued_out -= job->size();
            bool whole = job->got.ret == LZMA_STREAM_END;
            // A block that failed gives what it decoded before, as one
            // thread would, and the damage after it.
            if (!whole) st.after_out = damaged_at(run, st, job->at + job->got.used, false, job.get(), job->got.made);
            uint64_t made = job->got.made;
            hand_out(st, std::move(job), made);
            st.out_checked = whole;
            return Unpack::more;
        }
        case XzJob::Kind::copied_here: {
            st.copied = std::move(job);
            st.here_made = 0;
            uint32_t header = st.copied->header->block.header_size;
            if (lzma_block_decoder(&st.z, &st.copied->header->block) != LZMA_OK || st.copied->in.size() < header) {
                st.after_out = damaged_at(run, st, st.copied->at, false, st.copied.get(), 0);
                st.copied.reset();
                return Unpack::more;
            }
            st.z.next_in = st.copied->in.data() + header;
            st.z.avail_in = st.copied->in.size() - header;
            return decode_copied(run, st);
        }
        case XzJob::Kind::here:
            st.here = std::move(job);
            st.here_made = 0;
            if (lzma_block_decoder(&st.z, &st.here->header->block) != LZMA_OK)
                return damaged_at(run, st, run.stream.taken, true, nullptr, 0);
            return decode_here(run, st);
        case XzJob::Kind::stream_end: return job->next_stream ? Unpack::more : Unpack::end;
        case XzJob::Kind::damage:
            return damaged_at(run, st, job->at, true, nullptr, 0);
    }
    return Unpack::damaged;
}

std::unique_ptr<XzJob> next_job(XzState& st) {
    if (st.held) return std::move(st.held);
    return st.pool.take();
}

Unpack next_block(Run& run, XzState& st) {
    if (st.after_out != Unpack::more) return st.after_out;
    for (;;) {
        if (st.here) return decode_here(run, st);
        // Its bytes are out of the source already: the reading goes on meanwhile.
        if (st.copied) return fill_queue(run, st) ? decode_copied(run, st) : Unpack::read_failed;
        if (!fill_queue(run, st)) return Unpack::read_failed;
        std::unique_ptr<XzJob> job = next_job(st);
        if (!job) return damaged_at(run, st, run.stream.taken, true, nullptr, 0);
        bool bytes = job->kind != XzJob::Kind::stream_end && job->kind != XzJob::Kind::damage;
        Unpack got = take_job(run, st, std::move(job));
        if (got != Unpack::more || bytes) return got;
    }
}

Unpack unpack_xz(Run& run, unsigned char* dst, uint32_t n, uint32_t& made) {
    return hand_out_blocks(run, *static_cast<XzState*>(run.stream.decoder), dst, n, made, next_block);
}

// Where the stream ends at file offset `end`: how far on, past the zero
// padding streams may have between them, the next stream's magic stands.
bool next_stream_at(Run& run, uint64_t end, uint64_t& skip) {
    unsigned char b[4096];
    platform::ReadResult got = platform::read_bytes_at(run.source, b, sizeof b, end);
    if (!got.ok) return false;
    for (skip = 0; skip + 6 <= got.count; skip += 4) {
        if (std::memcmp(b + skip, kXzMagic, 6) == 0) return true;
        if (std::memcmp(b + skip, "\0\0\0\0", 4) != 0) return false;
    }
    return false;
}

// Where the source is a file, the stream's index tells where the first block
// past the damage starts and what those before it unpacked to, exactly; with
// none past it, the next stream goes on after this one's end.
bool resume_by_index(Run& run, XzState& st, ResumePoint& at) {
    const int64_t file = stream_start_in_file(run);
    if (file < 0) return false;
    if (!st.index_tried) {
        st.index_tried = true;
        auto x = std::make_unique<XzFileIndex>();
        if (find_xz_file_index(run.source, file + st.stream_at, file + run.stream.taken, st.flag_bytes,
                               memory_cap(run), *x, run.stream.xz_footers))
            st.file_index = std::move(x);
    }
    const uint64_t base = st.stream_at;
    XzIndexBlock hit, next;
    if (!st.file_index || st.damaged_block < base || !xz_block_holding(*st.file_index, st.damaged_block - base, hit))
        return false;
    uint64_t target = 0, unpacked_at = 0;
    bool block = xz_block_from(*st.file_index, std::max(hit.at + hit.total, run.stream.taken - base), next);
    if (block) {
        target = base + next.at;
        unpacked_at = next.unpacked_at;
    } else {
        uint64_t end = st.file_index->end - uint64_t(file), skip = 0;
        if (end < run.stream.taken || !next_stream_at(run, st.file_index->end, skip)) return false;
        target = end + skip;
        unpacked_at = lzma_index_uncompressed_size(st.file_index->index);
    }
    if (!outer_skip(run, target - run.stream.taken)) return false;
    st.part = block ? Part::block : Part::stream_header;
    at.resume_at = run.stream.taken;
    // A damaged block that gave more than the index says it holds leaves the
    // bytes after it where they fall.
    uint64_t handed = hit.unpacked_at + st.block_made;
    at.lost_known = handed <= unpacked_at;
    at.lost = at.lost_known ? unpacked_at - handed : 0;
    return true;
}

// The first block header past the damage whose CRC32 holds, or the next
// stream, at any distance: the bytes at hand are searched first and the view
// grows past them as far as the outer bytes hold (asked for whole at every
// resume, junk of headers would move them all each time), then read on.
// Where none is found, a file is read again from the damage on; from a pipe,
// what was read past the bytes held is passed over.
bool resume_by_search(Run& run, XzState& st, ResumePoint& at) {
    const uint64_t from = run.stream.taken;
    SearchBudget budget;
    XzResume found{};
    uint32_t want = kSearchFirst, looked = 0;
    for (;;) {
        OuterView v = outer_bytes(run, want);
        if (v.failed) return false;
        bool ended = v.count < want;
        uint32_t to = ended ? v.count : v.count - kLargestHeader;
        auto align = static_cast<unsigned>((run.stream.taken + looked) % 4);
        if (to > looked && find_xz_resume(v.at + looked, v.count - looked, to - looked, align, st.flags.check,
                                          budget, found)) {
            found.at += looked;
            break;
        }
        looked = std::max(looked, to);
        if (ended || budget.left == 0) {
            if (run.stream.taken != from) outer_back_to(run, from);
            return false;
        }
        if (want < kOuterReach) {
            want = static_cast<uint32_t>(std::min<uint64_t>(kOuterReach, std::max<uint64_t>(2ull * want, v.count + 1)));
            continue;
        }
        outer_take(run, to);
        looked = 0;
    }
    outer_take(run, static_cast<uint32_t>(found.at));
    st.part = found.stream ? Part::stream_header : Part::block;
    at.resume_at = run.stream.taken;
    at.lost_known = !found.stream && at.resume_at == st.expected_next && st.lost_known;
    at.lost = at.lost_known ? st.lost : 0;
    return true;
}

// After damage: the next block, when the one that failed was read whole
// (its header gave its sizes); else the first block header past the damage
// whose CRC32 holds, or the next stream.
bool resume_xz(Run& run, ResumePoint& at) {
    auto& st = *static_cast<XzState*>(run.stream.decoder);
    at.failed_at = st.failed;
    st.after_out = Unpack::more;
    while (!st.search) {
        std::unique_ptr<XzJob> job = next_job(st);
        if (!job || job->kind == XzJob::Kind::damage) {
            st.search = true;
            break;
        }
        // The damaged block was its stream's last: the next stream, if any.
        if (job->kind == XzJob::Kind::stream_end) {
            if (!job->next_stream) return false;
            continue;
        }
        at.resume_at = job->at;
        at.lost = st.lost;
        at.lost_known = st.lost_known;
        st.held = std::move(job);
        return true;
    }
    while (st.pool.take()) {
    }
    if (!resume_by_index(run, st, at) && !resume_by_search(run, st, at)) return false;
    st.stream_damaged = true;
    st.waiting = false;
    st.queued_out = 0;
    return true;
}

// Its stream header's CRC32 held before a decoder was made for it.
bool xz_header_held(Run&) { return true; }

}  // namespace

extern const Decoder kXzDecoder{
    .open = open_xz, .unpack = unpack_xz, .resume = resume_xz, .pass = pass_xz, .header_held = xz_header_held};
extern const Decoder kLzmaDecoder{open_lzma, unpack_lzma, nullptr};

}  // namespace pondrel
