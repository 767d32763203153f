#include "extract/file_workers.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "archive/source_window.h"
#include "core/run_end.h"
#include "extract/data_copy.h"
#include "extract/entry_data.h"
#include "extract/entry_kind.h"
#include "extract/entry_paths.h"
#include "extract/hard_links.h"
#include "extract/name_safety.h"
#include "extract/translate.h"

namespace pondrel {

namespace {

constexpr uint32_t kMaxWorkers = 4;
// Entries handed out and not yet taken, and the room for their names and
// data: enough for several directories' files at once, since files made in
// one directory wait for each other in the kernel and only files in
// different directories are made side by side.
constexpr uint32_t kSlots = 1024;
constexpr uint32_t kRingSize = 4 << 20;
constexpr uint32_t kNameMarks = 1 << 16;  // counts of names and parents under way
constexpr uint8_t kNoWorker = 0xff;    // made on the scan's thread
// Each worker's buffer for data read from the source at an offset; below a
// mebibyte, the calls through it cost more than translating what they carry.
constexpr uint32_t kBufferSize = 1 << 20;
// From a stream, a file's data can only be copied into the ring as it comes;
// bigger ones are made on the scan's thread, so the ring never waits on one.
constexpr uint32_t kMostThroughRing = kRingSize / 4;
// Files at least this big are spread by size rather than by directory.
constexpr uint32_t kBigFile = 64 << 10;

enum class Outcome : uint8_t { made, declined, write_short, close_failed, read_failed };

struct FileJob {
    uint32_t at;  // in the ring: the name, its NUL, then the data but its middle
    uint32_t name_length, data_size;
    // Whole windows of a big file's data, copied from the source itself
    // after the first `head_size` bytes.
    uint32_t head_size, middle_size;
    uint64_t middle_from;
    uint32_t c_filesize, c_namesize, c_mode, c_ino, c_nlink, c_devmajor, c_devminor;
    uint64_t offset;   // archive offset of the first data byte, for the line
    RunCounts before;  // the run's counts as the entry began
    bool directory;    // made on the scan's thread as it was read
    bool recode;
    uint8_t worker;
    uint16_t parent;  // mark of the directory it is made in
    // Written by the worker, read once its slot is seen finished.
    Outcome outcome;
    bool created;  // what has the name exists because of this job
    platform::FileId made;  // what it made, so only that is ever taken back
};

// Jobs for one worker, in the order handed out: the scan's thread adds at
// `posted`, the worker takes from `taken`; nothing else touches them.
struct WorkerQueue {
    uint64_t jobs[kSlots];
    std::atomic<uint64_t> posted{0};
    uint64_t taken = 0;
};

struct FileWorkers {
    Run* run = nullptr;
    std::thread threads[kMaxWorkers];
    uint32_t thread_count = 0;
    FileJob jobs[kSlots];
    std::atomic<bool> finished[kSlots];
    WorkerQueue queues[kMaxWorkers];
    // Counted up for the whole run: the oldest not taken and the next handed out.
    uint64_t first = 0, next = 0;
    std::atomic<bool> cancelled{false};  // jobs not started yet make nothing
    unsigned char ring[kRingSize];
    uint32_t ring_tail = 0;
    uint16_t marks[kNameMarks] = {};
    // Files of one directory go to one worker while any are under way.
    uint16_t parent_load[kNameMarks] = {};
    uint8_t parent_worker[kNameMarks] = {};
    uint64_t worker_load[kMaxWorkers] = {};  // data bytes under way
    // The first piece of the current entry's data while the window is
    // refilled for the rest: a failing read finds its target made first.
    FirstPiece held_first;
    unsigned char first_piece[kWindowSize];
    bool first_pending = false;
    unsigned char buffers[kMaxWorkers][kBufferSize];
    bool taking = false;  // lines printed now belong to the entry being taken
    bool line_held = false;
    uint64_t held_offset = 0;
    EntryHeader saved;  // the scan's header while a handed-out entry is made again
};

FileWorkers& workers_of(const Run& run) { return *static_cast<FileWorkers*>(run.file_workers); }

FileJob& slot(FileWorkers& p, uint64_t index) { return p.jobs[index % kSlots]; }

char* job_name(FileWorkers& p, const FileJob& job) { return reinterpret_cast<char*>(p.ring + job.at); }

unsigned char* job_data(FileWorkers& p, const FileJob& job) { return p.ring + job.at + job.name_length + 1; }

// The name and each of its parents, hashed with "." and empty parts left
// out, mark a count each: a later entry of such a name, or with it as a
// parent, waits for this one.
template <class Each>
void each_mark(const char* name, uint32_t length, Each each) {
    uint32_t hash = 2166136261u;
    uint32_t part = 0;  // where the current part began
    for (uint32_t i = 0; i <= length; ++i) {
        if (i < length && !platform::is_separator(name[i])) continue;
        uint32_t n = i - part;
        bool skipped = n == 0 || (n == 1 && name[part] == '.');
        if (!skipped) {
            for (uint32_t k = part; k < i; ++k) hash = (hash ^ static_cast<unsigned char>(name[k])) * 16777619u;
            each(hash % kNameMarks);
            hash = (hash ^ '/') * 16777619u;
        }
        part = i + 1;
    }
}

struct NameMarks {
    uint16_t whole = 0;
    uint16_t parent = 0;  // 0 for a name without one: all such share a worker
};

NameMarks marks_of(const char* name, uint32_t length) {
    NameMarks m;
    each_mark(name, length, [&m](uint32_t h) {
        m.parent = m.whole;
        m.whole = static_cast<uint16_t>(h);
    });
    return m;
}

// The next part of a name from `at` on, "." and empty parts passed over;
// false at its end.
bool next_part(const char* name, uint32_t length, uint32_t& at, uint32_t& from, uint32_t& n) {
    while (at <= length) {
        from = at;
        while (at < length && !platform::is_separator(name[at])) ++at;
        n = at - from;
        ++at;
        if (n > 1 || (n == 1 && name[from] != '.')) return true;
    }
    return false;
}

// Whether `a` names `b` or one of its parents, part by part.
bool names_or_holds(const char* a, uint32_t a_length, const char* b, uint32_t b_length) {
    uint32_t a_at = 0, b_at = 0, a_from = 0, b_from = 0, a_n = 0, b_n = 0;
    for (;;) {
        if (!next_part(a, a_length, a_at, a_from, a_n)) return true;
        if (!next_part(b, b_length, b_at, b_from, b_n)) return false;
        if (a_n != b_n || std::memcmp(a + a_from, b + b_from, a_n) != 0) return false;
    }
}

enum class MiddleEnd { done, write_short, read_failed };

// Data left in the source, copied from its offset: by the kernel where the
// bytes go as they are, else read, translated and written through `buffer`.
// With no target it is only read, as passing it over reads it.
MiddleEnd copy_middle(const Run& run, platform::KernelPipe& pipe, unsigned char* buffer, const char* name,
                      platform::Handle target, uint64_t at, uint64_t from, uint32_t size) {
    bool recode = translates(run.table, name);
    uint64_t moved = 0;
    if (target != platform::kNoHandle && !recode)
        moved = platform::copy_range(pipe, run.source, from, target, at, size).moved;
    if (target != platform::kNoHandle && !platform::set_file_position(target, at + moved)) return MiddleEnd::write_short;
    while (moved < size) {
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kBufferSize, size - moved));
        platform::ReadResult got = platform::read_bytes_at(run.source, buffer, n, from + moved);
        if (!got.ok || got.count == 0) return MiddleEnd::read_failed;
        if (recode) translate_piece(run.table, name, buffer, got.count);
        if (target != platform::kNoHandle && platform::write_bytes(target, buffer, got.count) < got.count)
            return MiddleEnd::write_short;
        moved += got.count;
    }
    return MiddleEnd::done;
}

Outcome write_job(FileWorkers& p, FileJob& job, uint32_t worker, platform::Handle target) {
    Run& run = *p.run;
    const unsigned char* data = job_data(p, job);
    if (platform::write_bytes(target, data, job.head_size) < job.head_size) return Outcome::write_short;
    if (job.middle_size > 0) {
        MiddleEnd end = copy_middle(run, run.pipes[worker], p.buffers[worker], job_name(p, job), target,
                                    job.head_size, job.middle_from, job.middle_size);
        if (end != MiddleEnd::done) return end == MiddleEnd::read_failed ? Outcome::read_failed : Outcome::write_short;
    }
    uint32_t tail = job.data_size - job.head_size - job.middle_size;
    if (platform::write_bytes(target, data + job.head_size, tail) < tail) return Outcome::write_short;
    return Outcome::made;
}

void make_job(FileWorkers& p, FileJob& job, bool cancelled, uint32_t worker) {
    Run& run = *p.run;
    job.outcome = Outcome::declined;
    job.created = false;
    if (cancelled) return;
    const char* name = job_name(p, job);
    // Translated whatever comes of the open, so a job made again finds its
    // bytes as they are to be written.
    if (job.recode) translate_piece(run.table, name, job_data(p, job), job.data_size - job.middle_size);
    platform::Handle target = platform::create_new_target(run.start_dir, name);
    if (target == platform::kNoHandle) return;
    job.created = true;
    job.made = platform::identify(target);
    job.outcome = write_job(p, job, worker, target);
    bool closed = platform::close_target(target);
    if (job.outcome == Outcome::made && !closed) job.outcome = Outcome::close_failed;
}

constexpr uint64_t kStop = UINT64_MAX;  // posted last: the worker returns

void post(WorkerQueue& q, uint64_t index) {
    uint64_t posted = q.posted.load(std::memory_order_relaxed);
    q.jobs[posted % kSlots] = index;
    q.posted.store(posted + 1, std::memory_order_release);
    q.posted.notify_one();
}

void serve(FileWorkers& p, uint32_t worker) {
    WorkerQueue& q = p.queues[worker];
    for (;;) {
        uint64_t posted = q.posted.load(std::memory_order_acquire);
        if (q.taken == posted) {
            q.posted.wait(posted, std::memory_order_acquire);
            continue;
        }
        uint64_t index = q.jobs[q.taken++ % kSlots];
        if (index == kStop) return;
        make_job(p, slot(p, index), p.cancelled.load(std::memory_order_acquire), worker);
        std::atomic<bool>& done = p.finished[index % kSlots];
        done.store(true, std::memory_order_release);
        done.notify_one();
    }
}

bool is_finished(FileWorkers& p, uint64_t index) { return p.finished[index % kSlots].load(std::memory_order_acquire); }

void wait_for(FileWorkers& p, uint64_t index) {
    std::atomic<bool>& done = p.finished[index % kSlots];
    while (!done.load(std::memory_order_acquire)) done.wait(false, std::memory_order_acquire);
}

// Every job handed out has finished: nothing changes the tree but the caller.
void wait_for_all(FileWorkers& p) {
    for (uint64_t i = p.first; i < p.next; ++i) wait_for(p, i);
}

RunCounts plus(RunCounts a, const RunCounts& b, const RunCounts& minus) {
    a.files_made += b.files_made - minus.files_made;
    a.dirs_made += b.dirs_made - minus.dirs_made;
    a.not_made += b.not_made - minus.not_made;
    a.skipped += b.skipped - minus.skipped;
    a.lost_files += b.lost_files - minus.lost_files;
    a.lost = a.lost || (b.lost && !minus.lost);
    return a;
}

// Counted as made when handed out, so the next entry's counts are those it
// would begin with; what it really did counts once it is taken.
void count_as_made(RunCounts& counts, const FileJob& job, int sign) {
    unsigned long& count = job.directory ? counts.dirs_made : counts.files_made;
    count += static_cast<unsigned long>(sign);
}

void restore_header(Run& run, FileWorkers& p) { std::memcpy(&run.header, &p.saved, sizeof run.header); }

// The scan's header steps aside for the entry being taken, so the serial
// code sees the entry as it saw it when it was read.
void stand_in_header(Run& run, FileWorkers& p, const FileJob& job) {
    std::memcpy(&p.saved, &run.header, sizeof run.header);
    EntryHeader& h = run.header;
    std::memcpy(h.name, job_name(p, job), job.name_length + 1);
    h.name_length = job.name_length;
    h.c_filesize = job.c_filesize;
    h.c_namesize = job.c_namesize;
    h.c_mode = job.c_mode;
    h.c_ino = job.c_ino;
    h.c_nlink = job.c_nlink;
    h.c_devmajor = job.c_devmajor;
    h.c_devminor = job.c_devminor;
    h.data_size = job.data_size;
    h.padding_found = 0;
    h.has_check = false;
    h.cut_off = false;
    h.name_too_long = false;
}

// What the serial path does with a plain file whose bytes are at hand,
// translated already, but for a big file's middle.
Step write_whole(Run& run, FileWorkers& p, FileJob& job) {
    Made made = Made::ok;
    platform::FileId previous{};
    platform::Handle target = open_entry_target(run, made, &previous);
    if (made == Made::stopped) return Step::end;
    if (target != platform::kNoHandle && previous.known) forget_replaced_member(run.links, previous);
    Outcome outcome = Outcome::made;
    if (target != platform::kNoHandle) {
        outcome = write_job(p, job, 0, target);
    } else if (job.middle_size > 0) {
        MiddleEnd end = copy_middle(run, run.pipes[0], p.buffers[0], run.header.name, target, 0, job.middle_from,
                                    job.middle_size);
        if (end == MiddleEnd::read_failed) outcome = Outcome::read_failed;
    }
    if (outcome == Outcome::read_failed) return read_failed(run);
    if (outcome != Outcome::made) return write_failed(run);
    if (target == platform::kNoHandle) return Step::go_on;
    if (!platform::close_target(target)) return write_failed(run);
    ++run.counts.files_made;
    return Step::go_on;
}

void say_directory(const char* name) { say_format("Creating directory: %s \n", name); }

// What a job made goes again, but only while its name still leads to that
// very file: one swapped for a link meanwhile is someone else's.
void take_back(Run& run, FileWorkers& p, FileJob& job) {
    const char* name = job_name(p, job);
    if (job.created && !platform::remove_made(run.start_dir, name, job.made, job.directory))
        report_unsafe_name(run, name);
    job.created = false;
    job.outcome = Outcome::declined;
}

// Every later entry a worker or the scan made something for is taken back,
// newest first, to be made again in its own turn: the tree is then as one
// thread would have left it.
void take_back_later(Run& run, FileWorkers& p) {
    wait_for_all(p);
    for (uint64_t i = p.next; i-- > p.first + 1;) take_back(run, p, slot(p, i));
}

// A worker found the name taken or its parent missing, or the entry was
// taken back: it is made here as one thread would make it, on the tree as
// it stood then, with its counts as they stood then.
Step make_again(Run& run, FileWorkers& p, FileJob& job) {
    take_back_later(run, p);
    stand_in_header(run, p, job);
    RunCounts now = run.counts;
    run.counts = job.before;
    Step step = Step::go_on;
    if (job.directory) {
        say_directory(run.header.name);
        if (make_directory_entry(run) == Made::stopped) step = Step::end;
    } else {
        say_extracting(run.header.name, job.c_filesize, job.c_namesize, job.offset);
        step = write_whole(run, p, job);
    }
    restore_header(run, p);
    if (step == Step::end) return step;
    // The counts later entries began with change by what it really did.
    RunCounts made_here = run.counts;
    run.counts = plus(now, made_here, job.before);
    count_as_made(run.counts, job, -1);
    for (uint64_t i = p.first + 1; i < p.next; ++i) {
        FileJob& later = slot(p, i);
        later.before = plus(later.before, made_here, job.before);
        count_as_made(later.before, job, -1);
    }
    return Step::go_on;
}

bool spread_by_size(const FileJob& job) { return job.middle_size > 0 || job.data_size >= kBigFile; }

void forget_job(FileWorkers& p, const FileJob& job) {
    each_mark(job_name(p, job), job.name_length, [&p](uint32_t h) { --p.marks[h]; });
    if (job.worker == kNoWorker) return;
    if (!spread_by_size(job)) --p.parent_load[job.parent];
    p.worker_load[job.worker] -= job.data_size;
}

Step take_oldest(Run& run, FileWorkers& p) {
    FileJob& job = slot(p, p.first);
    wait_for(p, p.first);
    p.taking = true;
    Step step = Step::go_on;
    switch (job.outcome) {
    case Outcome::made:
        if (job.directory) say_directory(job_name(p, job));
        else say_extracting(job_name(p, job), job.c_filesize, job.c_namesize, job.offset);
        break;
    case Outcome::declined: step = make_again(run, p, job); break;
    case Outcome::write_short:
    case Outcome::close_failed:
        // Later files took room this one would have had on one thread: with
        // them and its own bytes gone, it meets the fault where one thread does.
        take_back_later(run, p);
        take_back(run, p, job);
        step = make_again(run, p, job);
        break;
    case Outcome::read_failed:
        run.counts = job.before;
        say_extracting(job_name(p, job), job.c_filesize, job.c_namesize, job.offset);
        step = job.outcome == Outcome::read_failed ? read_failed(run) : write_failed(run);
        break;
    }
    forget_job(p, job);
    ++p.first;
    p.taking = false;
    return step;
}

Step take_all(Run& run, FileWorkers& p) {
    while (p.first < p.next && !run.ended)
        if (take_oldest(run, p) == Step::end) return Step::end;
    return run.ended ? Step::end : Step::go_on;
}

Step take_finished(Run& run, FileWorkers& p) {
    while (p.first < p.next && is_finished(p, p.first))
        if (take_oldest(run, p) == Step::end) return Step::end;
    return Step::go_on;
}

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

// A fatal stop while an entry is taken: every later entry made something
// that never happened, so it goes.
void undo_later(Run& run) {
    FileWorkers& p = workers_of(run);
    if (!p.taking) {
        take_all(run, p);
        return;
    }
    p.cancelled.store(true, std::memory_order_release);
    take_back_later(run, p);
}

// A stop signal: what workers made for entries that have no line yet goes,
// so every file left is one a line names.
void take_back_unsaid(Run& run) {
    FileWorkers& p = workers_of(run);
    set_say_gate(nullptr, nullptr);
    p.cancelled.store(true, std::memory_order_release);
    wait_for_all(p);
    for (uint64_t i = p.next; i-- > p.first;) take_back(run, p, slot(p, i));
}

// Room in the ring for `n` bytes after the newest job's, or from its front
// while the oldest job still lies ahead of that; never reaching the oldest.
bool ring_room(FileWorkers& p, uint32_t n, uint32_t& at) {
    if (p.first == p.next) p.ring_tail = 0;
    uint32_t head = p.first == p.next ? 0 : slot(p, p.first).at;
    uint32_t tail = p.ring_tail;
    if (p.first == p.next || tail > head) {
        if (kRingSize - tail >= n) return at = tail, true;
        if (head > n) return at = 0, true;
        return false;
    }
    if (head - tail > n) return at = tail, true;
    return false;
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

// Whether an entry under way has the current name, or has it as a parent;
// the marks tell when none can, the names when one might.
bool meets_one_under_way(FileWorkers& p, const EntryHeader& h, uint16_t mark) {
    if (p.marks[mark] == 0) return false;
    for (uint64_t i = p.first; i < p.next; ++i) {
        const FileJob& job = slot(p, i);
        if (names_or_holds(h.name, h.name_length, job_name(p, job), job.name_length)) return true;
    }
    return false;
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
    say_extracting(h.name, h.c_filesize, h.c_namesize, p.held_offset);
}

Step take_handed_files(Run& run) { return run.file_workers ? take_all(run, workers_of(run)) : Step::go_on; }

namespace {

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
    if (step == Step::end || run.ended) return Handed::stopped;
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
        if (step == Step::end || run.ended) return Handed::stopped;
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
    if (target != platform::kNoHandle && platform::write_bytes(target, first.bytes, first.size) < first.size)
        return write_failed(run);
    if (first.middle_size == 0) return Step::go_on;
    MiddleEnd end = copy_middle(run, run.pipes[0], p.buffers[0], run.header.name, target, first.size,
                                first.middle_from, first.middle_size);
    if (end == MiddleEnd::read_failed) return read_failed(run);
    return end == MiddleEnd::write_short ? write_failed(run) : Step::go_on;
}

}  // namespace

Step write_first_piece(Run& run, platform::Handle target, const FirstPiece& first) {
    return write_first_piece_with(run, workers_of(run), target, first);
}

Handed hand_to_worker(Run& run, DataEnd data_end, FirstPiece& first) {
    FileWorkers& p = workers_of(run);
    const EntryHeader& h = run.header;
    // A held line that came out already belongs to an entry whose rules spoke.
    if (run.ended || !p.line_held || !plain_file(run, data_end)) return Handed::no;
    SourceWindow& w = run.window;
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
    job.outcome = Outcome::made;
    job.created = made.status == platform::DirStatus::made;
    job.made = made.id;
    p.finished[p.next++ % kSlots].store(true, std::memory_order_release);
    pass_name(run.window, h);
    return true;
}

}  // namespace pondrel
