#include "extract/file_workers.h"

#include <algorithm>
#include <cstring>

#include "archive/source_window.h"
#include "core/run_end.h"
#include "extract/data_copy.h"
#include "extract/entry_data.h"
#include "extract/entry_kind.h"
#include "extract/entry_paths.h"
#include "extract/entry_report.h"
#include "extract/hard_links.h"
#include "extract/name_safety.h"
#include "extract/translate.h"
#include "extract/worker_commit.h"
#include "extract/worker_jobs.h"
#include "extract/worker_names.h"
#include "extract/worker_pool.h"
#include "extract/worker_ring.h"
#include "extract/worker_take_back.h"

namespace pondrel {

using namespace workers;

namespace {

// The read for the rest of a file's data failed: one thread would have made
// the target and written what came before first.
void make_first_piece(Run& run, FileWorkers& p) {
    p.first_pending = false;
    Made made = Made::ok;
    platform::Handle target = open_entry_target(run, made);
    if (made != Made::stopped) write_first_piece(run, target, p.held_first);
}

// Lines of entries handed out come before any other line; while an entry is
// taken its own lines pass, and once the run has ended none do.
bool before_line(void* arg) {
    FileWorkers& p = *static_cast<FileWorkers*>(arg);
    Run& run = *p.run;
    if (run.ended) return false;
    if (p.taking) return true;
    if (take_all(run, p) == Step::end) return false;
    release_extracting_line(run);
    if (p.first_pending) make_first_piece(run, p);
    return !run.ended;
}

// A slot and ring room for `need` bytes, taking the oldest entries while
// there is none; false when taking one ended the run.
bool room_for(Run& run, FileWorkers& p, uint32_t need, uint32_t& at) {
    if (take_finished(run, p) == Step::end) return false;
    while (p.next - p.first == kSlots || !ring_room(p, need, at))
        if (take_oldest(run, p) == Step::end) return false;
    return true;
}

// Fills the next slot from the current header, its name in the ring.
FileJob& new_job(Run& run, FileWorkers& p, uint32_t at, bool directory) {
    const EntryHeader& h = run.header;
    FileJob& job = slot(p, p.next);
    job = FileJob{};
    job.at = at;
    job.name_length = h.name_length;
    job.data_size = directory ? 0 : h.data_size;
    job.c_filesize = h.c_filesize;
    job.c_namesize = h.c_namesize;
    job.c_mode = h.c_mode;
    job.c_ino = h.c_ino;
    job.c_nlink = h.c_nlink;
    job.c_devmajor = h.c_devmajor;
    job.c_devminor = h.c_devminor;
    job.root = h.root_length;
    job.before = run.counts;
    job.directory = directory;
    job.worker = kNoWorker;
    p.finished[p.next % kSlots].store(false, std::memory_order_relaxed);
    std::memcpy(p.ring + at, h.name, h.name_length + 1);
    p.ring_tail = at + h.name_length + 1 + job.data_size;
    each_mark(h.name, h.name_length, [&p](uint32_t hash) { ++p.marks[hash]; });
    count_as_made(run.counts, job, +1);
    return job;
}

uint8_t least_loaded(const FileWorkers& p) {
    uint32_t least = 0;
    for (uint32_t w = 1; w < p.thread_count; ++w)
        if (p.worker_load[w] < p.worker_load[least]) least = w;
    return static_cast<uint8_t>(least);
}

// Small files of one directory go to one worker, since making files in one
// directory waits in the kernel anyway; a big file's writing is what takes
// its time, so it goes to whichever worker has least to write.
uint8_t worker_for(FileWorkers& p, const FileJob& job) {
    if (spread_by_size(job)) return least_loaded(p);
    if (p.parent_load[job.parent] == 0) p.parent_worker[job.parent] = least_loaded(p);
    ++p.parent_load[job.parent];
    return p.parent_worker[job.parent];
}

// After damage in a stream, every file says what it lost and the resumes
// before it, in its turn: those are left to one thread.
bool undamaged(const Run& run) { return run.stream.damage.lost.empty() && run.stream.damage.resumes.empty(); }

// A worker opens each name from the start directory, one lookup a part;
// the scan's thread keeps the deepest directory it made open, so names
// deeper than this are made there, where their parents cost nothing.
constexpr uint32_t kDeepestForWorkers = 32;

bool shallow(const char* name) {
    uint32_t parts = 0;
    for (const char* c = name; *c; ++c)
        if (*c == '/' && ++parts > kDeepestForWorkers) return false;
    return true;
}

bool plain_file(const Run& run, DataEnd data_end) {
    const EntryHeader& h = run.header;
    // Modes and times given back belong to the serial path.
    return !run.options.preserve && data_end == DataEnd::as_claimed && h.padding_found == 0 && !h.has_check &&
           !h.cut_off &&
           !h.name_too_long && !is_linked_file(h) && !is_symlink(h) && run.window.pos <= run.window.valid &&
           undamaged(run) && !is_unsafe_name(h.name) && shallow(h.name);
}

bool is_plain_directory(const EntryHeader& h) {
    const char* name = h.name;
    return h.c_filesize == 0 && !h.cut_off && !h.name_too_long && name[0] != '\0' && std::strcmp(name, ".") != 0 &&
           std::strcmp(name, "TRAILER!!!") != 0 && !is_unsafe_name(name) && shallow(name);
}

}  // namespace

void start_file_workers(Run& run) {
    uint32_t count = std::min(run.options.threads, kMaxWorkers);
    if (count <= 1 || run.file_workers || !platform::makes_files_on_threads()) return;
    auto* p = new FileWorkers;
    p->run = &run;
    run.file_workers = p;
    run.before_stop = undo_later;
    run.before_signal_stop = take_back_unsaid;
    platform::SignalsKeptFromNewThreads kept;
    for (uint32_t i = 0; i < count; ++i) p->threads[i] = std::thread(serve, std::ref(*p), i);
    p->thread_count = count;
    set_say_gate(before_line, p);
}

void stop_file_workers(Run& run) {
    if (!run.file_workers) return;
    FileWorkers& p = workers_of(run);
    if (!run.ended) take_all(run, p);
    p.cancelled.store(true, std::memory_order_release);
    for (uint32_t i = 0; i < p.thread_count; ++i) post(p.queues[i], kStop);
    for (uint32_t i = 0; i < p.thread_count; ++i) p.threads[i].join();
    set_say_gate(nullptr, nullptr);
    run.before_stop = nullptr;
    run.before_signal_stop = nullptr;
    run.file_workers = nullptr;
    delete &p;
}

bool file_workers_running(const Run& run) { return run.file_workers != nullptr; }

void hold_extracting_line(Run& run) {
    FileWorkers& p = workers_of(run);
    p.line_held = true;
    p.held_offset = run.window.offset;
}

void release_extracting_line(Run& run) {
    FileWorkers& p = workers_of(run);
    if (!p.line_held) return;
    p.line_held = false;
    const EntryHeader& h = run.header;
    report_header_entry(run, p.held_offset);
    say_extracting(h.name, h.c_filesize, h.c_namesize, p.held_offset);
}

Step take_handed_files(Run& run) { return run.file_workers ? take_all(run, workers_of(run)) : Step::go_on; }

namespace {

// The run ended while the rest of the data was read: once the entry's line
// is out, its file is cut, as one thread would have cut it.
Handed stopped_in_data(const FileWorkers& p) {
    if (!p.line_held) report_mark(kMarkCut);
    return Handed::stopped;
}

// A file whose data runs on past the window: the whole windows after its
// first piece stay in the source, to be copied from there, and the window
// is refilled as copying it would refill it, the rest taken from there.
Handed take_rest(Run& run, FileWorkers& p, uint64_t middle_from, uint32_t middle_size, FirstPiece& first) {
    SourceWindow& w = run.window;
    if (middle_size > 0 && !platform::set_file_position(run.source, middle_from + middle_size)) return Handed::no;
    uint32_t left = w.left();
    std::memcpy(p.first_piece, w.bytes + w.pos, left);
    p.held_first = {p.first_piece, left, middle_from, middle_size};
    w.pos += left;
    w.offset += left + middle_size;
    p.first_pending = true;
    Step step = refill_consumed(run, 0);
    p.first_pending = false;
    if (step == Step::end || run.ended) return stopped_in_data(p);
    if (w.left() >= run.header.data_size - left - middle_size && undamaged(run)) return Handed::yes;
    // Cut off by the source's end or a stream's: the rest is for one thread.
    first = p.held_first;
    return Handed::begun;
}

// From a stream the data cannot be read again at an offset: it is copied into
// the job's room in the ring piece by piece as the window refills. What is
// there already is held as the first piece, for a read that fails meanwhile
// and for the scan's thread when the data runs into damage or the end.
Handed take_through_ring(Run& run, FileWorkers& p, unsigned char* data, FirstPiece& first) {
    SourceWindow& w = run.window;
    const uint32_t size = run.header.data_size;
    uint32_t copied = 0;
    for (;;) {
        uint32_t n = std::min(w.left(), size - copied);
        std::memcpy(data + copied, w.bytes + w.pos, n);
        copied += n;
        w.pos += n;
        w.offset += n;
        if (copied == size) return Handed::yes;
        p.held_first = {data, copied, 0, 0};
        p.first_pending = true;
        Step step = refill_consumed(run, 0);
        p.first_pending = false;
        if (step == Step::end || run.ended) return stopped_in_data(p);
        if (w.left() == 0 || !undamaged(run)) {
            first = p.held_first;
            return Handed::begun;
        }
    }
}

// Where the whole windows after a big file's first piece lie in the source,
// when it is a file that holds them all; false otherwise, with both left alone.
bool middle_in_source(Run& run, uint32_t owed, uint64_t& from, uint32_t& size) {
    uint32_t whole = (owed - 1) / kWindowSize * kWindowSize;
    if (whole > 0) {
        if (!source_is_file(run)) return false;
        int64_t at = platform::file_position(run.source);
        int64_t end = platform::file_size(run.source);
        if (at == platform::kNoPosition || end == platform::kNoPosition) return false;
        if (static_cast<uint64_t>(at) + owed > static_cast<uint64_t>(end)) return false;
        from = static_cast<uint64_t>(at);
    }
    size = whole;
    return true;
}

Step write_first_piece_with(Run& run, FileWorkers& p, platform::Handle target, const FirstPiece& first) {
    translate_piece(run.table, run.header.name, first.bytes, first.size);
    long error = 0;
    if (target != platform::kNoHandle && platform::write_bytes(target, first.bytes, first.size, &error) < first.size)
        return write_failed(run, error);
    if (first.middle_size == 0) return Step::go_on;
    MiddleEnd end = copy_middle(run, run.pipes[0], p.buffers[0], run.header.name, target, first.size,
                                first.middle_from, first.middle_size, error);
    if (end == MiddleEnd::read_failed) return read_failed(run, error);
    return end == MiddleEnd::write_short ? write_failed(run, error) : Step::go_on;
}

}  // namespace

Step write_first_piece(Run& run, platform::Handle target, const FirstPiece& first) {
    Step step = write_first_piece_with(run, workers_of(run), target, first);
    if (step == Step::end) report_mark(kMarkCut);
    return step;
}

Handed hand_to_worker(Run& run, DataEnd data_end, FirstPiece& first) {
    FileWorkers& p = workers_of(run);
    const EntryHeader& h = run.header;
    // A held line that came out already belongs to an entry whose rules spoke.
    if (run.ended || !p.line_held || !plain_file(run, data_end)) return Handed::no;
    SourceWindow& w = run.window;
    uint64_t data_at = fed_offset(run, w.pos);  // before the window moves on
    uint32_t left = w.left();
    bool runs_on = h.data_size > left;
    uint64_t middle_from = 0;
    uint32_t middle_size = 0;
    bool in_source = runs_on && w.full() && middle_in_source(run, h.data_size - left, middle_from, middle_size);
    bool through_ring = runs_on && !in_source && h.data_size <= kMostThroughRing;
    if (runs_on && !in_source && !through_ring) return Handed::no;
    NameMarks marks = marks_of(h.name, h.name_length);
    // A name under way, or one that is a parent of a name under way, waits.
    if (meets_one_under_way(p, h, marks.whole) && take_all(run, p) == Step::end) return Handed::stopped;
    uint32_t at = 0;
    if (!room_for(run, p, h.name_length + 1 + h.data_size - middle_size, at)) return Handed::stopped;
    uint32_t rest = h.data_size;
    if (through_ring) {
        Handed taken = take_through_ring(run, p, p.ring + at + h.name_length + 1, first);
        if (taken != Handed::yes) return taken;
        rest = 0;
    } else if (runs_on) {
        Handed taken = take_rest(run, p, middle_from, middle_size, first);
        if (taken != Handed::yes) return taken;
        rest -= left + middle_size;
    }
    uint64_t data_offset = p.held_offset;
    FileJob& job = new_job(run, p, at, false);
    unsigned char* data = job_data(p, job);
    if (in_source) std::memcpy(data, p.first_piece, left);
    job.head_size = in_source ? left : h.data_size;
    job.middle_size = middle_size;
    job.middle_from = middle_from;
    std::memcpy(data + (in_source ? left : 0), w.bytes + w.pos, rest);
    p.ring_tail = at + h.name_length + 1 + h.data_size - middle_size;
    job.offset = data_offset;
    job.data_at = data_at;
    job.recode = translates(run.table, h.name);
    job.parent = marks.parent;
    job.worker = worker_for(p, job);
    p.worker_load[job.worker] += job.data_size;
    p.line_held = false;
    w.pos += rest;
    w.offset += rest;
    post(p.queues[job.worker], p.next++);
    return Handed::yes;
}

bool make_directory_beside(Run& run) {
    FileWorkers& p = workers_of(run);
    const EntryHeader& h = run.header;
    if (run.ended || run.options.preserve || !is_plain_directory(h)) return false;
    // What is under way may make or need this very name.
    if (meets_one_under_way(p, h, marks_of(h.name, h.name_length).whole)) return false;
    uint32_t at = 0;
    if (!room_for(run, p, h.name_length + 1, at)) return false;
    // Made now, so the files in it can be handed out at once; anything but
    // made or there already is said by the serial path, which asks again.
    platform::DirResult made = platform::make_directory(run.start_dir, h.name);
    if (made.status != platform::DirStatus::made && made.status != platform::DirStatus::already_exists) return false;
    FileJob& job = new_job(run, p, at, true);
    job.offset = data_offset_from_header(run.window, h);
    job.outcome = Outcome::made;
    job.created = made.status == platform::DirStatus::made;
    job.made = made.id;
    p.finished[p.next++ % kSlots].store(true, std::memory_order_release);
    pass_name(run.window, h);
    return true;
}

}  // namespace pondrel
