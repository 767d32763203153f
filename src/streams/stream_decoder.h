#pragma once
// What a decoder of one kind of compressed stream offers, and how it reaches
// the outer source's bytes.
#include <cstdint>
#include <cstring>

#include "core/run_state.h"

namespace pondrel {

enum class Unpack { more, end, damaged, read_failed };

// Where a decoder goes on after damage. Outer offsets count from the
// stream's first byte, as `StreamRecord::taken` does.
struct ResumePoint {
    // Where decoding first failed. Set to the outer bytes taken when unpack
    // returned damaged; a decoder that knows better sets it itself.
    uint64_t failed_at = 0;
    // The first outer byte of what decodes again (the byte holding its first
    // bit); the decoder has taken the outer bytes up to it.
    uint64_t resume_at = 0;
    // Unpacked bytes lost in between, when the format tells how many: that
    // many unknown bytes are handed out first, so all after stays in place.
    // Unknown length: the first header after the resume is taken as aligned.
    uint64_t lost = 0;
    bool lost_known = false;
    // What came just before may be wrong (a block that stopped at an error):
    // a file running into the resume ends there, as after a loss of unknown length.
    bool ends_data = false;
};

struct Decoder {
    // Makes the format's state in run.stream (decoder, release); false when
    // it cannot be made.
    bool (*open)(Run& run);
    // Fills `dst` from `made` on towards `n`, moving `made` with it; stops
    // short only when the stream ended, was damaged or the source failed.
    Unpack (*unpack)(Run& run, unsigned char* dst, uint32_t n, uint32_t& made);
    // After unpack returned damaged: finds the first point past the damage
    // that decodes again and readies the state to unpack from there; false
    // when there is none (the stream then ends at the damage). Null: none.
    // Its search must take time linear in the bytes it looks at; a resume
    // that neither moves on nor lets a byte be made ends the stream.
    bool (*resume)(Run& run, ResumePoint& at);
    // Takes the outer bytes up to the stream's end without unpacking them,
    // for a stream whose decoder would need more than the cap; null when
    // only unpacking can find the end.
    void (*pass)(Run& run) = nullptr;
    // Whether the stream's header checked out (a checksum of its own, or a
    // magic that false ones seldom repeat): a real stream, whose bytes are
    // its decoder's even when its first block fails. Null: no such header.
    bool (*header_held)(Run& run) = nullptr;
};

// The memory cap of one stream's decoder, in bytes.
inline uint64_t memory_cap(const Run& run) { return uint64_t(run.options.stream_memory_mib) << 20; }

// Bytes dst[from, from + n) of the current unpack call depend on data the
// damage took: they are made NUL and marked lost, in order with the bytes.
void lose_bytes(Run& run, unsigned char* dst, uint32_t from, uint32_t n);
// Every byte of the current unpack call before dst[at] passed the check
// that covers it, or begins a stretch of its own (a block of a format
// whose blocks are checked one by one).
void checks_passed(Run& run, uint32_t at);

// This build's decoder for a kind, or null when it has none.
const Decoder* decoder_for(Packing p);

// The most outer_bytes shows at once: two blocks of the largest kind (lz4's
// legacy frame, 8 MiB unpacked), a damaged one and the one a search after it
// must see whole. The buffer grows only as far as a decoder asks.
inline constexpr uint32_t kOuterReach = 17u << 20;

// The offset of the stream's first byte in a source read at offsets, else
// -1; found when first asked, from the bytes read past it.
int64_t stream_start_in_file(Run& run);

// The next outer bytes, at least `want` of them unless the source ends first
// or they would not fit; `failed` when the source could not be read.
struct OuterView {
    const unsigned char* at;
    uint32_t count;
    bool failed;
};
OuterView outer_bytes(Run& run, uint32_t want);
// The decoder took `n` of the bytes outer_bytes showed it.
void outer_take(Run& run, uint32_t n);
// For decoders that look ahead of what they took: the outer bytes from the
// stream's byte `at` (not before what was taken) on, at least `want` of them
// unless the source ends first; and taking every byte before `at`.
OuterView outer_bytes_at(Run& run, uint64_t at, uint64_t want);
void outer_take_to(Run& run, uint64_t at);
// Puts `n` bytes the decoder took back in front of the outer bytes, as if it
// had never taken them: what it read ahead past damage.
void outer_give_back(Run& run, const unsigned char* bytes, uint32_t n);
// Passes `n` outer bytes over, reading through them; false when the source
// ends or fails first.
bool outer_skip(Run& run, uint64_t n);
// Back to the stream's byte `at`, before what was taken, read again from the
// file; false, with nothing changed, where the source has no offsets.
bool outer_back_to(Run& run, uint64_t at);
// Whether the next outer bytes are `magic`: another member of the same stream.
bool outer_starts_with(Run& run, const char* magic, uint32_t n);

template <class State>
void release_state(void* state) {
    delete static_cast<State*>(state);
}

// Makes `state` the stream's, released with it.
template <class State>
void adopt_state(Run& run, State* state) {
    run.stream.decoder = state;
    run.stream.release = release_state<State>;
}

// For decoders that unpack a whole block at a time into `out`: hands out its
// bytes, unpacking the next block with `next` whenever one is used up.
template <class State>
Unpack hand_out_blocks(Run& run, State& st, unsigned char* dst, uint32_t n, uint32_t& made,
                       Unpack (*next)(Run&, State&)) {
    while (made < n) {
        if (st.out_pos == st.out_len) {
            if (st.out_checked) checks_passed(run, made);
            Unpack got = next(run, st);
            if (got != Unpack::more) return got;
        }
        uint32_t part = n - made < st.out_len - st.out_pos ? n - made : st.out_len - st.out_pos;
        std::memcpy(dst + made, st.out + st.out_pos, part);
        st.out_pos += part;
        made += part;
    }
    return Unpack::more;
}

}  // namespace pondrel
