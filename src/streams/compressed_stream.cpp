#include "streams/compressed_stream.h"

#include <algorithm>
#include <cstring>

#include "streams/damage_record.h"
#include "streams/decode_ahead.h"
#include "streams/outer_source.h"
#include "streams/stream_decoder.h"
#include "streams/stream_magic.h"
#include "streams/trial_checks.h"
#include "core/part_log.h"
#include "core/report.h"
#include "core/run_end.h"

namespace pondrel {

namespace {

void release_decoder(StreamRecord& s) {
    if (s.decoder) s.release(s.decoder);
    s.decoder = nullptr;
    s.release = nullptr;
}

void start_record(StreamRecord& s, Packing packing, uint64_t start) {
    s.packing = packing;
    s.start = start;
    s.taken = 0;
    s.unpacked = 0;
    s.finished = false;
    s.damaged = false;
    s.failed_at = 0;
    s.damage.clear();
    s.data_from = 0;
    s.needs = 0;
    s.read_fault = false;
    s.head_count = 0;
    s.head_pos = 0;
}

Unpacking read_failed(Run& run) {
    say(Line::read_failed);
    say_failed_call(run.options.source_path, run.stream.outer.read_error);
    fatal_stop(run);
    return Unpacking::stopped;
}

// Leaves the window empty where the source goes on after the stream.
void resume_after(Run& run) {
    SourceWindow& w = run.window;
    w.valid = 0;
    w.pos = 0;
    w.offset = run.stream.start + run.stream.taken;
    w.drift = run.stream.start_drift;
}

// A stream holding no archive at the start or after a trailer (a .tar.gz
// given by mistake) is decoded to its end rather than scanned as junk.
// One that turns out damaged is read again from the byte after its magic,
// so a false magic takes none of the entries after it.
Unpacking pass_over(Run& run, const Decoder& d, Unpack got) {
    StreamRecord& s = run.stream;
    hold_trial(run);
    while (got == Unpack::more) {
        uint32_t made = 0;
        got = d.unpack(run, run.window.bytes, kWindowSize, made);
    }
    if (got == Unpack::read_failed) return read_failed(run);
    release_decoder(s);
    s.at_boundary = false;
    bool again = got != Unpack::end && back_after_magic(run);
    if (!again) keep_trial(run);
    s.strict_after = got == Unpack::damaged && !again;
    resume_after(run);
    if (again) return Unpacking::read_again;
    return got == Unpack::end ? Unpacking::passed_over : Unpacking::passed_damaged;
}

// A stream whose decoder would need more than the cap: where its format
// tells its end without unpacking, its bytes are passed over from the magic.
Unpacking pass_over_cap(Run& run, const Decoder& d) {
    StreamRecord& s = run.stream;
    release_decoder(s);
    run.counts.lost = true;  // whatever it holds does not come out
    if (!d.pass) {
        rewind_trial(run);
        return Unpacking::over_cap_scanned;
    }
    restart_trial(run);
    keep_trial(run);
    d.pass(run);
    s.at_boundary = false;
    resume_after(run);
    return Unpacking::over_cap;
}

// The window is fed from the stream from here on; `head` bytes the trial
// unpacked come first.
Unpacking open_stream(Run& run, const Decoder& d, uint32_t head, Unpack got, bool resume_first = false) {
    SourceWindow& w = run.window;
    StreamRecord& s = run.stream;
    keep_trial(run);
    s.head_count = head;
    s.open = true;
    s.finished = got != Unpack::more;
    s.damaged = got == Unpack::damaged;
    s.failed_at = s.taken;
    s.strict_after = false;
    if (!s.finished) start_ahead(run, d, resume_first);
    w.valid = 0;
    w.pos = 0;
    w.offset = 0;  // offsets and alignment inside count from the first unpacked byte
    w.drift = 0;
    w.delivered = 0;
    begin_part(run, packing_name(s.packing), s.start);
    return Unpacking::opened;
}

}  // namespace

Unpacking try_unpacking(Run& run, Packing packing) {
    SourceWindow& w = run.window;
    StreamRecord& s = run.stream;
    const Decoder* d = decoder_for(packing);
    if (!d) return Unpacking::not_archive;
    // Where a stream passed over can be read again if it turns out damaged;
    // asked of the system only there, not at every magic in junk.
    int64_t file_at = s.at_boundary && run.source_id.known ? platform::file_position(run.source) : platform::kNoPosition;
    s.start_in_file = file_at == platform::kNoPosition ? -1 : file_at - int64_t(s.outer.left()) - int64_t(w.left());
    begin_trial(run, w.bytes + w.pos, w.valid - w.pos);
    start_record(s, packing, w.offset);
    s.start_drift = w.drift;
    // Once a search from such a header found nothing, the headers it looked
    // over are false: no decoder is made for them.
    bool searched = s.start < s.searched_to[static_cast<int>(packing)];
    if (!may_hold_archive(run, packing) && (searched || !magic_proves_stream(run, packing))) {
        rewind_trial(run);
        return Unpacking::not_archive;
    }
    Unpack got = d->open(run) ? Unpack::more : Unpack::damaged;
    uint32_t made = 0;
    if (got == Unpack::more) got = d->unpack(run, s.head, sizeof s.head, made);
    if (got == Unpack::read_failed) return read_failed(run);
    if (s.needs > 0) return pass_over_cap(run, *d);
    if (made == sizeof s.head && is_newc_signature(s.head)) return open_stream(run, *d, made, got);
    // A real stream damaged in its first block: its bytes are its decoder's,
    // which goes on after the damage as it would further on.
    if (got == Unpack::damaged && d->resume && d->header_held && d->header_held(run) && !searched)
        return open_stream(run, *d, 0, Unpack::more, true);
    if (got != Unpack::damaged && s.at_boundary) return pass_over(run, *d, got);
    release_decoder(s);
    rewind_trial(run);
    return Unpacking::not_archive;
}

void announce_stream(const Run& run, Unpacking tried) {
    const StreamRecord& s = run.stream;
    auto start = static_cast<unsigned long long>(s.start);
    if (tried == Unpacking::opened)
        say(Line::stream_unpacking, packing_name(s.packing), start,
                   start);
    if (tried == Unpacking::passed_over)
        say(Line::stream_passed_over, packing_name(s.packing),
                   start, start);
    if (tried == Unpacking::over_cap || tried == Unpacking::over_cap_scanned)
        say(Line::stream_over_cap,
                   packing_name(s.packing), start, start, static_cast<unsigned long long>((s.needs + (1u << 20) - 1) >> 20),
                   static_cast<unsigned long long>(run.options.stream_memory_mib));
}

void end_unpacking(Run& run) {
    StreamRecord& s = run.stream;
    finish_ahead(run);
    say_resumes_before(run, UINT64_MAX);
    const char* name = packing_name(s.packing);
    auto end = static_cast<unsigned long long>(s.start + s.taken);
    if (s.damaged) {
        uint64_t& searched = s.searched_to[static_cast<int>(s.packing)];
        searched = std::max(searched, s.start + s.taken + s.outer.left());
    }
    if (s.damaged) {
        auto failed = static_cast<unsigned long long>(s.start + s.failed_at);
        say(Line::stream_damaged, name, failed, failed);
        report_damage(failed);
        run.counts.lost = true;
        warning_pause(run);
        name_unchecked(run, s.damage.checked_to, s.unpacked);
    }
    // Past damage with nowhere to go on, the stream's rest follows, where
    // its compressed bytes may spell a signature anywhere.
    s.strict_after = s.damaged;
    s.damage.clear();
    say(Line::stream_end, name, end, end,
               static_cast<unsigned long long>(s.unpacked));
    end_part(run, s.start + s.taken, s.unpacked, s.damaged);
    release_decoder(s);
    s.open = false;
    resume_after(run);
}

platform::ReadResult read_unpacked(Run& run, void* dst, uint32_t n) {
    StreamRecord& s = run.stream;
    auto* out = static_cast<unsigned char*>(dst);
    if (s.read_fault) return {false, 0, false, s.outer.read_error};
    uint32_t made = std::min(n, s.head_count - s.head_pos);
    std::memcpy(out, s.head + s.head_pos, made);
    s.head_pos += made;
    bool waiting = false;
    if (made < n && !s.finished) {
        Unpack got = take_ahead(run, out, n, made, waiting);
        // What was unpacked before the source failed is handed over first.
        if (got == Unpack::read_failed) {
            s.read_fault = made > 0;
            s.unpacked += made;
            return {made > 0, made, made > 0, s.outer.read_error};
        }
        s.finished = got != Unpack::more;
        s.damaged = got == Unpack::damaged;
    }
    s.unpacked += made;
    // Short of `n` with the stream going on, where a pipe has sent no more
    // yet: the window's end is no end of the data.
    return {true, made, waiting};
}

void note_passed(Run& run, const unsigned char* from, uint32_t n) {
    if (!run.stream.at_boundary) return;
    for (uint32_t i = 0; i < n; ++i)
        if (from[i] != 0) {
            run.stream.at_boundary = false;
            return;
        }
}

}  // namespace pondrel
