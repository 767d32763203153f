#include "extract/worker_commit.h"

#include <cstring>

#include "archive/source_window.h"
#include "core/report.h"
#include "core/run_end.h"
#include "extract/data_copy.h"
#include "extract/entry_data.h"
#include "extract/entry_paths.h"
#include "extract/hard_links.h"
#include "extract/worker_jobs.h"
#include "extract/worker_names.h"
#include "extract/worker_take_back.h"
#include "streams/damage_record.h"

namespace pondrel::workers {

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

namespace {

// The archive held the name with the root taken off it: on the systems whose
// workers make files, a root is only "/".
uint32_t read_name_of(FileWorkers& p, const FileJob& job, char (&read)[kNameBufferSize]) {
    uint32_t root = job.root < kNameBufferSize - job.name_length ? job.root : 0;
    std::memset(read, '/', root);
    std::memcpy(read + root, job_name(p, job), job.name_length);
    return root + job.name_length;
}

// The job's line is let out now: its entry begins in the report.
void report_job(Run& run, FileWorkers& p, const FileJob& job) {
    if (!reporting()) return;
    static char read[kNameBufferSize];
    ReportedEntry e;
    e.read_length = read_name_of(p, job, read);
    e.read_name = read;
    e.name = job_name(p, job);
    e.name_length = job.name_length;
    e.kind = job.directory ? "directory" : "file";
    e.mode = job.c_mode;
    e.size = job.c_filesize;
    e.name_size = job.c_namesize;
    e.data_offset = job.offset;
    report_entry(run, e);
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
    job.error = 0;
    if (target != platform::kNoHandle) {
        outcome = write_job(p, job, 0, target);
    } else if (job.middle_size > 0) {
        MiddleEnd end = copy_middle(run, run.pipes[0], p.buffers[0], run.header.name, target, 0, job.middle_from,
                                    job.middle_size, job.error);
        if (end == MiddleEnd::read_failed) outcome = Outcome::read_failed;
    }
    if (outcome != Outcome::made) report_mark(kMarkCut);
    if (outcome == Outcome::read_failed) return read_failed(run, job.error);
    if (outcome != Outcome::made) return write_failed(run, job.error);
    if (target == platform::kNoHandle) return Step::go_on;
    if (!platform::close_target(target, &job.error)) {
        report_mark(kMarkCut);
        return write_failed(run, job.error);
    }
    ++run.counts.files_made;
    await_check(run, job_name(p, job), job.data_at, job.data_at + job.data_size, false);
    return Step::go_on;
}

void say_directory(const char* name) { say(Line::creating_directory, name); }

}  // namespace

// A worker found the name taken or its parent missing, or the entry was
// taken back: it is made here as one thread would make it, on the tree as
// it stood then, with its counts as they stood then.
Step make_again(Run& run, FileWorkers& p, FileJob& job) {
    take_back_later(run, p);
    stand_in_header(run, p, job);
    RunCounts now = run.counts;
    run.counts = job.before;
    Step step = Step::go_on;
    report_job(run, p, job);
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
        report_job(run, p, job);
        if (job.directory) say_directory(job_name(p, job));
        else say_extracting(job_name(p, job), job.c_filesize, job.c_namesize, job.offset);
        if (!job.directory) await_check(run, job_name(p, job), job.data_at, job.data_at + job.data_size, false);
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
        report_job(run, p, job);
        report_mark(kMarkCut);
        say_extracting(job_name(p, job), job.c_filesize, job.c_namesize, job.offset);
        step = job.outcome == Outcome::read_failed ? read_failed(run, job.error) : write_failed(run, job.error);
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

}  // namespace pondrel::workers
