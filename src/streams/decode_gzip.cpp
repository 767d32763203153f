// gzip, by zlib; members that follow one another are one stream, as gzip -d
// reads them. After damage, unpacking goes on at the next member that
// decodes.
#include <zlib.h>

#include <cstring>

#include "streams/stream_decoder.h"

namespace pondrel {

namespace {

inline constexpr int kGzipBits = 16 + MAX_WBITS;
// A start taken after damage must first unpack this much without error.
inline constexpr uInt kTrialOut = 4096;
// How far past the damage a start is looked for: what the outer bytes hold.
inline constexpr uint32_t kSearchStep = 1u << 20;

struct GzipState {
    z_stream z{};
    z_stream trial{};
    bool trial_made = false;
    unsigned char scratch[kTrialOut];
    ~GzipState() {
        inflateEnd(&z);
        if (trial_made) inflateEnd(&trial);
    }
};

bool open_gzip(Run& run) {
    auto* st = new GzipState;
    if (inflateInit2(&st->z, kGzipBits) != Z_OK) {
        delete st;
        return false;
    }
    adopt_state(run, st);
    return true;
}

Unpack unpack_gzip(Run& run, unsigned char* dst, uint32_t n, uint32_t& made) {
    z_stream& z = static_cast<GzipState*>(run.stream.decoder)->z;
    while (made < n) {
        OuterView in = outer_bytes(run, 1);
        if (in.failed) return Unpack::read_failed;
        z.next_in = const_cast<unsigned char*>(in.at);
        z.avail_in = in.count;
        z.next_out = dst + made;
        z.avail_out = n - made;
        int ret = inflate(&z, Z_NO_FLUSH);
        outer_take(run, in.count - z.avail_in);
        uint32_t before = made;
        made = n - z.avail_out;
        if (ret == Z_STREAM_END) {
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

// Whether a member starting at `from` unpacks a first stretch without error:
// its end, kTrialOut bytes, or all there is before the source ends.
bool member_decodes(GzipState& st, const unsigned char* from, uint32_t n) {
    if (!st.trial_made && inflateInit2(&st.trial, kGzipBits) != Z_OK) return false;
    st.trial_made = true;
    inflateReset2(&st.trial, kGzipBits);
    st.trial.next_in = const_cast<unsigned char*>(from);
    st.trial.avail_in = n;
    st.trial.next_out = st.scratch;
    st.trial.avail_out = kTrialOut;
    int ret = inflate(&st.trial, Z_NO_FLUSH);
    return ret == Z_STREAM_END || ((ret == Z_OK || ret == Z_BUF_ERROR) && st.trial.avail_out < kTrialOut);
}

// The outer bytes from the current position, at least `want` of them unless
// the source or the outer buffer ends first.
OuterView view_of(Run& run, uint64_t want) {
    return outer_bytes(run, static_cast<uint32_t>(want < UINT32_MAX ? want : UINT32_MAX));
}

bool resume_gzip(Run& run, ResumePoint& at) {
    auto& st = *static_cast<GzipState*>(run.stream.decoder);
    OuterView v = view_of(run, kSearchStep);
    // Each position is looked at once; a member is tried only where its
    // magic stands, and a trial reads a bounded stretch.
    for (uint32_t i = 0;; ++i) {
        if (i + 4 > v.count) {
            uint32_t had = v.count;
            if (v.failed) return false;
            v = view_of(run, uint64_t(had) + kSearchStep);
            if (v.count == had || i + 4 > v.count) return false;
        }
        if (!member_magic(v.at + i) || !member_decodes(st, v.at + i, v.count - i)) continue;
        outer_take(run, i);
        inflateReset2(&st.z, kGzipBits);
        at.resume_at = run.stream.taken;
        at.lost_known = false;
        return true;
    }
}

}  // namespace

extern const Decoder kGzipDecoder{open_gzip, unpack_gzip, resume_gzip};

}  // namespace pondrel
