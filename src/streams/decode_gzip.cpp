// gzip, by zlib; members that follow one another are one stream, as gzip -d
// reads them. After damage, unpacking goes on at the next deflate block or
// member that decodes: a block is inflated raw from its first bit with the
// lost window unknown.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <utility>

#ifdef PONDREL_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

#include "streams/deflate_start.h"
#include "streams/search_budget.h"
#include "streams/stream_decoder.h"

namespace pondrel {

namespace {

inline constexpr int kGzipBits = 16 + MAX_WBITS;
inline constexpr int kRawBits = -MAX_WBITS;
inline constexpr uint32_t kWindow = 1u << MAX_WBITS;
// A start taken after damage must first decode this many input bytes
// without error (junk fails within a few hundred), or reach a sound end. A
// made-up window lets copies unpack far more than they read, so the count
// is of input; the output a trial may make is capped all the same.
inline constexpr uint32_t kTrialIn = 4096;
inline constexpr uint32_t kTrialOutMost = 256u << 10;
// How much more of the outer bytes a search asks for at a time.
inline constexpr uint32_t kSearchStep = 1u << 20;
inline constexpr uint32_t kTrailerSize = 8;  // CRC-32 and size after a member's data
// Two raw decoders run in step over this much at a time.
inline constexpr uint32_t kStepOut = 64u << 10;

// member: whole members, their checks included. two_windows: resumed at a
// block, with two guesses at the lost window; a byte they unpack differently
// depends on it. one_window: the window holds no guessed byte any more.
enum class Mode { member, two_windows, one_window };

struct GzipState {
    z_stream z{};     // gzip members
    z_stream low{};   // raw, the lost window taken as all 0x00
    z_stream high{};  // raw, the lost window taken as all 0xff
    bool raw_made = false;
    Mode mode = Mode::member;
    uint32_t known_run = 0;  // bytes since the last unknown one
    int guess_fill = -1;     // what `guess` holds throughout, -1 before it is filled
    unsigned char scratch[kStepOut];
    unsigned char guess[kWindow];
#ifdef PONDREL_HAVE_ISAL
    inflate_state fast;  // whole members, where nothing is wrong
    // What ISA-L unpacked into `scratch` for a call with little room, and
    // how its call ended, handed out before anything else.
    uint32_t staged = 0, staged_pos = 0;
    Unpack staged_end = Unpack::more;
    // A member's check held at the end of the last call's bytes, or at the
    // end of the staged ones.
    bool member_passed = false, staged_passed = false;
#endif
    ~GzipState() {
        inflateEnd(&z);
        if (raw_made) {
            inflateEnd(&low);
            inflateEnd(&high);
        }
    }
};

bool open_gzip(Run& run) {
    auto* st = new GzipState;
    if (inflateInit2(&st->z, kGzipBits) != Z_OK) {
        delete st;
        return false;
    }
#ifdef PONDREL_HAVE_ISAL
    isal_inflate_init(&st->fast);
    st->fast.crc_flag = ISAL_GZIP;
#endif
    adopt_state(run, st);
    return true;
}

// The next member, from its header on.
void start_member(GzipState& st) {
#ifdef PONDREL_HAVE_ISAL
    isal_inflate_reset(&st.fast);
    st.fast.crc_flag = ISAL_GZIP;
#else
    inflateReset2(&st.z, kGzipBits);
#endif
    st.mode = Mode::member;
}

bool make_raw(GzipState& st) {
    if (st.raw_made) return true;
    if (inflateInit2(&st.low, kRawBits) != Z_OK) return false;
    if (inflateInit2(&st.high, kRawBits) != Z_OK) {
        inflateEnd(&st.low);
        return false;
    }
    st.raw_made = true;
    return true;
}

// A raw decoder at bit `skip` of `from`, its window all `fill`.
void start_raw(GzipState& st, z_stream& z, unsigned char fill, const unsigned char* from, unsigned skip) {
    inflateReset2(&z, kRawBits);
    if (st.guess_fill != fill) std::memset(st.guess, fill, sizeof st.guess);
    st.guess_fill = fill;
    inflateSetDictionary(&z, st.guess, kWindow);
    if (skip > 0) inflatePrime(&z, static_cast<int>(8 - skip), from[0] >> skip);
}

// After a raw decoder's last block: the member's trailer, which cannot be
// checked, then another member or the end.
Unpack after_raw_end(Run& run, GzipState& st) {
    OuterView v = outer_bytes(run, kTrailerSize);
    if (v.failed) return Unpack::read_failed;
    outer_take(run, std::min(v.count, kTrailerSize));
    if (!outer_starts_with(run, "\x1f\x8b\x08", 3)) return Unpack::end;
    start_member(st);
    return Unpack::more;
}

// Marks the bytes the two guesses unpacked differently as lost; once a whole
// window of bytes agrees, no later byte can depend on the lost one.
// `n` bytes from dst[made] on, the other guess's in `scratch`.
void mark_guessed(Run& run, GzipState& st, unsigned char* dst, uint32_t made, uint32_t n) {
    const unsigned char* out = dst + made;
    uint32_t i = 0;
    while (i < n) {
        if (out[i] == st.scratch[i]) {
            ++i;
            ++st.known_run;
            continue;
        }
        uint32_t from = i;
        while (i < n && out[i] != st.scratch[i]) ++i;
        lose_bytes(run, dst, made + from, i - from);
        st.known_run = 0;
    }
    if (st.known_run >= kWindow) st.mode = Mode::one_window;
}

// One inflate call of the current mode into dst[made, n); returns zlib's code.
int inflate_step(Run& run, GzipState& st, const OuterView& in, unsigned char* dst, uint32_t n, uint32_t made) {
    z_stream& z = st.mode == Mode::member ? st.z : st.low;
    uint32_t room = st.mode == Mode::two_windows ? std::min(n - made, kStepOut) : n - made;
    z.next_in = const_cast<unsigned char*>(in.at);
    z.avail_in = in.count;
    z.next_out = dst + made;
    z.avail_out = room;
    int ret = inflate(&z, Z_NO_FLUSH);
    if (st.mode == Mode::two_windows) {
        st.high.next_in = const_cast<unsigned char*>(in.at);
        st.high.avail_in = in.count;
        st.high.next_out = st.scratch;
        st.high.avail_out = room;
        int other = inflate(&st.high, Z_NO_FLUSH);
        // Both read the same bits the same way; only copied values differ.
        if (other != ret || st.high.avail_in != z.avail_in || st.high.avail_out != z.avail_out) return Z_DATA_ERROR;
        mark_guessed(run, st, dst, made, room - z.avail_out);
    }
    return ret;
}

#ifdef PONDREL_HAVE_ISAL
// Bits ISA-L read ahead and did not use, at the end of a member or at
// damage: whole bytes of what follows, given back to the outer bytes.
void give_back_read_ahead(Run& run, inflate_state& f) {
    unsigned char bytes[8];
    uint32_t n = static_cast<uint32_t>(f.read_in_length / 8);
    uint64_t bits = f.read_in >> (f.read_in_length % 8);
    for (uint32_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(bits >> (8 * i));
    f.read_in_length = 0;
    if (n > 0) outer_give_back(run, bytes, n);
}

// ISA-L can drop the bytes it unpacked ahead when it meets damage while
// its room is short, so it is never given less than kStepOut: a call with
// less room unpacks into `scratch`, handed out over the calls after.
inline constexpr uint32_t kFastRoom = kStepOut;

// One ISA-L call over whole members into out[0, room); the next member
// starts where one ends.
Unpack fast_call(Run& run, GzipState& st, unsigned char* out, uint32_t room, uint32_t& got) {
    inflate_state& f = st.fast;
    OuterView in = outer_bytes(run, 1);
    if (in.failed) return Unpack::read_failed;
    f.next_in = const_cast<unsigned char*>(in.at);
    f.avail_in = in.count;
    f.next_out = out;
    f.avail_out = room;
    int ret = isal_inflate(&f);
    outer_take(run, in.count - f.avail_in);
    got = room - f.avail_out;
    if (ret < 0) {
        give_back_read_ahead(run, f);
        return Unpack::damaged;
    }
    if (f.block_state == ISAL_BLOCK_FINISH) {
        st.member_passed = true;
        give_back_read_ahead(run, f);
        if (!outer_starts_with(run, "\x1f\x8b\x08", 3)) return Unpack::end;
        start_member(st);
        return Unpack::more;
    }
    if (in.count == 0 && got == 0) return Unpack::damaged;  // the source ended inside
    return Unpack::more;
}

Unpack fast_step(Run& run, GzipState& st, unsigned char* dst, uint32_t n, uint32_t& made) {
    if (st.staged_pos == st.staged && st.staged_end == Unpack::more) {
        uint32_t got = 0;
        if (n - made >= kFastRoom) {
            Unpack ended = fast_call(run, st, dst + made, n - made, got);
            made += got;
            if (std::exchange(st.member_passed, false)) checks_passed(run, made);
            return ended;
        }
        st.staged_end = fast_call(run, st, st.scratch, kStepOut, got);
        st.staged_passed = std::exchange(st.member_passed, false);
        st.staged = got;
        st.staged_pos = 0;
    }
    uint32_t part = std::min(n - made, st.staged - st.staged_pos);
    std::memcpy(dst + made, st.scratch + st.staged_pos, part);
    st.staged_pos += part;
    made += part;
    if (st.staged_pos < st.staged) return Unpack::more;
    if (std::exchange(st.staged_passed, false)) checks_passed(run, made);
    return std::exchange(st.staged_end, Unpack::more);
}
#endif

Unpack unpack_gzip(Run& run, unsigned char* dst, uint32_t n, uint32_t& made) {
    auto& st = *static_cast<GzipState*>(run.stream.decoder);
    while (made < n) {
#ifdef PONDREL_HAVE_ISAL
        if (st.mode == Mode::member) {
            Unpack got = fast_step(run, st, dst, n, made);
            if (got != Unpack::more) return got;
            continue;
        }
#endif
        OuterView in = outer_bytes(run, 1);
        if (in.failed) return Unpack::read_failed;
        bool member = st.mode == Mode::member;
        z_stream& z = member ? st.z : st.low;
        int ret = inflate_step(run, st, in, dst, n, made);
        outer_take(run, in.count - z.avail_in);
        uint32_t before = made;
        made = static_cast<uint32_t>(z.next_out - dst);
        if (ret == Z_STREAM_END) {
            // A member's check held; after a resume there was none to hold,
            // and what follows is a member of its own.
            checks_passed(run, made);
            if (!member) {
                Unpack next = after_raw_end(run, st);
                if (next != Unpack::more) return next;
                continue;
            }
            if (!outer_starts_with(run, "\x1f\x8b\x08", 3)) return Unpack::end;
            inflateReset(&z);
            continue;
        }
        if (ret != Z_OK && ret != Z_BUF_ERROR) return Unpack::damaged;
        if (in.count == 0 && made == before) return Unpack::damaged;  // the source ended inside
    }
    return Unpack::more;
}

// A member header: the magic, deflate, no reserved flag bits.
bool member_magic(const unsigned char* b) { return b[0] == 0x1f && b[1] == 0x8b && b[2] == 8 && (b[3] & 0xe0) == 0; }

// The bytes a search looks at: the outer ones from the decoder's position.
struct SearchView {
    OuterView v;
    bool whole;  // they run to the end of the source
    const unsigned char* end() const { return v.at + v.count; }
};

// The end of a member passed its check; a raw last block that ended within
// a trial must be followed by its trailer and the end of the source or
// another member, since a few junk bits make a short last block.
bool sound_end(const z_stream& z, const unsigned char* end, bool raw, bool source_ends) {
    if (!raw) return true;
    if (z.avail_in < kTrailerSize) return false;
    const unsigned char* next = z.next_in + kTrailerSize;
    return (next == end && source_ends) || (end - next >= 4 && member_magic(next));
}

// What a trial costs the search's budget: the bytes zlib read and wrote, and
// for a raw one the lost window set up in front of it.
inline constexpr uint64_t kRawSetupCost = 1024;

bool trial_paid(SearchBudget& budget, const z_stream& z, uLong in_before, uLong out_before, bool raw) {
    return budget.spend((z.total_in - in_before) + (z.total_out - out_before) + (raw ? kRawSetupCost : 0));
}

// Whether decoding from a candidate goes on without error over `want`
// input bytes, or to a sound end before that, within the budget. `z` is set
// up at the candidate with all the bytes after it; it is given only `want`
// of them, so damage further on does not count against the candidate.
bool trial_decodes(GzipState& st, z_stream& z, const SearchView& sv, uint32_t want, bool raw, SearchBudget& budget) {
    uInt beyond = z.avail_in > want ? z.avail_in - want : 0;
    z.avail_in -= beyond;
    uLong in_before = z.total_in, out_before = z.total_out;
    bool held = true;
    for (uint32_t out = 0; out < kTrialOutMost;) {
        z.next_out = st.scratch;
        z.avail_out = kStepOut;
        int ret = inflate(&z, Z_NO_FLUSH);
        out += kStepOut - z.avail_out;
        if (ret == Z_STREAM_END) {
            z.avail_in += beyond;
            held = sound_end(z, sv.end(), raw, sv.whole);
            break;
        }
        if (ret != Z_OK && ret != Z_BUF_ERROR) {
            held = false;
            break;
        }
        if (z.avail_out == 0) continue;
        // The bytes given ran out with no error met: enough, or the source
        // ended there and the stream was cut short.
        held = beyond > 0 || (out > 0 && sv.whole);
        break;
    }
    return trial_paid(budget, z, in_before, out_before, raw) && held;
}

bool member_decodes(GzipState& st, const SearchView& sv, uint32_t i, SearchBudget& budget) {
    inflateReset2(&st.z, kGzipBits);
    st.z.next_in = const_cast<unsigned char*>(sv.v.at + i);
    st.z.avail_in = sv.v.count - i;
    return trial_decodes(st, st.z, sv, kTrialIn, false, budget);
}

bool block_decodes(GzipState& st, const SearchView& sv, uint32_t i, unsigned skip, const BlockLook& look,
                   SearchBudget& budget) {
    start_raw(st, st.low, 0, sv.v.at + i, skip);
    uint32_t first = i + (skip > 0 ? 1 : 0);
    st.low.next_in = const_cast<unsigned char*>(sv.v.at + first);
    st.low.avail_in = sv.v.count - first;
    // A stored block holds any bytes: what follows it must decode too.
    uint32_t want = kTrialIn + (look.kind == BlockStart::stored ? look.stored_length : 0);
    return trial_decodes(st, st.low, sv, want, true, budget);
}

// A trial reads at most this far past its candidate: a stored block of
// 64 KiB and the stretch after it.
inline constexpr uint32_t kTrialReach = 128u << 10;

// Shows at least kTrialReach bytes past `i`, unless the source ends first
// or no more fit.
bool extend_view(Run& run, SearchView& sv, uint32_t i) {
    while (!sv.whole && i + kTrialReach > sv.v.count) {
        uint32_t want = sv.v.count + kSearchStep;
        sv.v = outer_bytes(run, want);
        sv.whole = sv.v.count < want;
        if (sv.v.failed) return false;
    }
    return true;
}

// From a fixed block at `bit`: moves `bit` to the block after it, which must
// look like a block start and decode too; false at the last block, or when
// the block does not end within the trial's reach.
bool next_block_after(GzipState& st, const SearchView& sv, uint64_t& bit, SearchBudget& budget) {
    uint32_t i = static_cast<uint32_t>(bit / 8);
    unsigned skip = bit % 8;
    z_stream& z = st.low;
    start_raw(st, z, 0, sv.v.at + i, skip);
    uint32_t first = i + (skip > 0 ? 1 : 0);
    z.next_in = const_cast<unsigned char*>(sv.v.at + first);
    z.avail_in = std::min(sv.v.count - first, kTrialReach);
    uLong in_before = z.total_in, out_before = z.total_out;
    int ret;
    do {
        z.next_out = st.scratch;
        z.avail_out = kStepOut;
        ret = inflate(&z, Z_BLOCK);
    } while (ret == Z_OK && (z.data_type & 128) == 0);
    // An error, the last block's end, or no end in reach: no block after it.
    if (!trial_paid(budget, z, in_before, out_before, true) || ret != Z_OK) return false;
    uint64_t used = static_cast<uint64_t>(z.next_in - sv.v.at);
    bit = used * 8 - (z.data_type & 7);
    i = static_cast<uint32_t>(bit / 8);
    skip = bit % 8;
    BlockLook look = look_for_block(sv.v.at, sv.v.count, bit);
    return look.kind != BlockStart::none && block_decodes(st, sv, i, skip, look, budget);
}

// Goes on at a block: two raw decoders in step, from bit `skip` of byte `i`.
void resume_at_block(Run& run, GzipState& st, uint32_t i, unsigned skip) {
    OuterView v = outer_bytes(run, i + 1);
    start_raw(st, st.low, 0x00, v.at + i, skip);
    start_raw(st, st.high, 0xff, v.at + i, skip);
    outer_take(run, i + (skip > 0 ? 1 : 0));
    st.mode = Mode::two_windows;
    st.known_run = 0;
}

// The first bit of byte `i` on that starts a block which decodes, or
// UINT64_MAX; one found among fixed codes gives the block after it.
uint64_t block_from(GzipState& st, const SearchView& sv, uint32_t i, SearchBudget& budget) {
    for (unsigned skip = 0; skip < 8 && budget.left > 0; ++skip) {
        uint64_t bit = uint64_t(i) * 8 + skip;
        BlockLook look = look_for_block(sv.v.at, sv.v.count, bit);
        if (look.kind == BlockStart::none || !block_decodes(st, sv, i, skip, look, budget)) continue;
        // Fixed codes read on from any symbol, so a start found among
        // them may be out of step for a while: the next block is taken.
        if (look.kind == BlockStart::fixed && !next_block_after(st, sv, bit, budget)) continue;
        return bit;
    }
    return UINT64_MAX;
}

// Where a search from here may start: past the bytes an earlier one looked
// at and found nothing in.
uint32_t first_unsearched(const Run& run) {
    uint64_t here = run.stream.start + run.stream.taken;
    uint64_t none_to = run.stream.found_none_to[static_cast<int>(Packing::gzip)];
    return none_to > here ? static_cast<uint32_t>(std::min<uint64_t>(none_to - here, kOuterReach)) : 0;
}

void found_none_before(Run& run, uint32_t i) {
    uint64_t& none_to = run.stream.found_none_to[static_cast<int>(Packing::gzip)];
    none_to = std::max(none_to, run.stream.start + run.stream.taken + i);
}

bool resume_gzip(Run& run, ResumePoint& at) {
    auto& st = *static_cast<GzipState*>(run.stream.decoder);
    if (!make_raw(st)) return false;
    SearchView sv{outer_bytes(run, kSearchStep), false};
    sv.whole = sv.v.count < kSearchStep;
    SearchBudget budget;
    // Every bit is looked at once, in order; zlib only tries the rare
    // candidates the header test lets through, each over a bounded stretch,
    // and all of them together within the budget.
    for (uint32_t i = first_unsearched(run);; ++i) {
        if (budget.left == 0) {
            found_none_before(run, i - 1);  // the budget ran out within byte i - 1
            return false;
        }
        if (sv.v.failed || !extend_view(run, sv, i) || i + 4 > sv.v.count) {
            if (!sv.v.failed) found_none_before(run, i);
            return false;
        }
        budget.passed(1);
        if (member_magic(sv.v.at + i) && member_decodes(st, sv, i, budget)) {
            outer_take(run, i);
            start_member(st);
            at.resume_at = run.stream.taken;
            return true;
        }
        uint64_t bit = budget.left > 0 ? block_from(st, sv, i, budget) : UINT64_MAX;
        if (bit == UINT64_MAX) continue;
        at.resume_at = run.stream.taken + bit / 8;
        resume_at_block(run, st, static_cast<uint32_t>(bit / 8), bit % 8);
        return true;
    }
}

}  // namespace

extern const Decoder kGzipDecoder{open_gzip, unpack_gzip, resume_gzip};

}  // namespace pondrel
