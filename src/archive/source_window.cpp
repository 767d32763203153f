#include "archive/source_window.h"

#include <algorithm>
#include <cstring>

#include "streams/compressed_stream.h"
#include "streams/damage_record.h"
#include "streams/outer_source.h"
#include "core/progress.h"
#include "core/run_end.h"
#include "core/run_state.h"
#include "core/signal_stop.h"

namespace pondrel {

namespace {

Step read_into_window(Run& run, uint32_t keep) {
    SourceWindow& w = run.window;
    platform::ReadResult got = read_source(run, w.bytes + keep, kWindowSize - keep);
    if (!got.ok) return read_failed(run, got.error);
    w.valid = keep + got.count;
    w.cut_short = got.cut;
    w.pos = 0;
    w.source_at_known = false;
    progress_read();
    return Step::go_on;
}

}  // namespace

Step read_failed(Run& run, long error) {
    say(Line::read_failed);
    say_failed_call(run.options.source_path, error);
    return fatal_stop(run);
}

platform::ReadResult read_source(Run& run, void* dst, uint32_t n) {
    check_stop_signal(run);
    platform::ReadResult got = unpacking(run) ? read_unpacked(run, dst, n) : read_outer(run, dst, n);
    // A read a stop signal cut short is no fault of the source.
    check_stop_signal(run);
    run.window.delivered += got.count;
    return got;
}

// The file's own position when the window ends where it stands, else as
// counted; asked only when a rule looks past the window.
uint64_t window_source_at(Run& run) {
    SourceWindow& w = run.window;
    if (w.source_at_known) return w.source_at;
    int64_t at = source_is_file(run) ? platform::file_position(run.source) : platform::kNoPosition;
    w.source_at = (at == platform::kNoPosition ? w.delivered : static_cast<uint64_t>(at)) - w.valid;
    w.source_at_known = true;
    return w.source_at;
}

// Bytes read ahead for a stream's trial come before the file's own.
bool source_is_file(const Run& run) { return !unpacking(run) && run.stream.outer.left() == 0; }

bool data_ends_with_source(const Run& run) { return !unpacking(run); }

uint64_t fed_offset(const Run& run, uint64_t at) { return run.window.delivered - run.window.valid + at; }

uint64_t data_lost_to_damage(Run& run, uint64_t from, uint64_t to) {
    if (!unpacking(run)) return 0;
    say_resumes_before(run, to);
    return lost_between(run, from, to);
}

void keep_lost_bytes_nul(const Run& run, unsigned char* bytes, uint64_t from, uint32_t n) {
    keep_lost_nul(run, bytes, from, n);
}

// Unpacked bytes are in memory already: pieces as big as the decoder's own
// chunks copy as fast and leave most of the buffer untouched.
uint32_t read_size(const Run& run, uint32_t most) {
    constexpr uint32_t kUnpackedPiece = 64u << 10;
    return unpacking(run) ? std::min(most, kUnpackedPiece) : most;
}

Step fill(Run& run) {
    run.window.offset = 0;
    run.window.drift = 0;
    run.stream.at_boundary = true;
    run.window.delivered = 0;
    return read_into_window(run, 0);
}

Step refill(Run& run) { return read_into_window(run, 0); }

Step refill_past_spill(Run& run) {
    SourceWindow& w = run.window;
    uint32_t spill = w.pos - w.valid;
    if (read_into_window(run, 0) == Step::end) return Step::end;
    w.pos = spill;
    return Step::go_on;
}

Step refill_consumed(Run& run, uint32_t consumed) {
    Step step = read_into_window(run, consumed);
    run.window.pos = consumed;
    return step;
}

void end_window_at(Run& run, uint32_t consumed) {
    SourceWindow& w = run.window;
    w.valid = consumed;
    w.pos = consumed;
    w.source_at_known = false;
}

Step compact(Run& run) {
    SourceWindow& w = run.window;
    // An entry's name ran past the window: the bytes of it still to come are
    // passed over with it.
    if (spills_past(w)) return refill_past_spill(run);
    uint32_t keep = w.left();
    std::memmove(w.bytes, w.bytes + w.pos, keep);
    return read_into_window(run, keep);
}

}  // namespace pondrel
