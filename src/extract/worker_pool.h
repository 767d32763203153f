#pragma once
// What the scan's thread and the file workers share: the jobs handed out,
// the ring holding their names and data, and each worker's queue. Only the
// worker files include it.
#include <atomic>
#include <cstdint>
#include <thread>

#include "core/run_state.h"
#include "extract/file_workers.h"

namespace pondrel::workers {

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
    uint32_t root;  // leading bytes of the archive's name taken off, for the report
    uint64_t offset;   // archive offset of the first data byte, for the line
    uint64_t data_at;  // where its data begins among the bytes fed to the window
    RunCounts before;  // the run's counts as the entry began
    bool directory;    // made on the scan's thread as it was read
    bool recode;
    uint8_t worker;
    uint16_t parent;  // mark of the directory it is made in
    // Written by the worker, read once its slot is seen finished.
    Outcome outcome;
    long error;    // the system's reason when it did not end made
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

inline FileWorkers& workers_of(const Run& run) { return *static_cast<FileWorkers*>(run.file_workers); }

inline FileJob& slot(FileWorkers& p, uint64_t index) { return p.jobs[index % kSlots]; }

inline char* job_name(FileWorkers& p, const FileJob& job) { return reinterpret_cast<char*>(p.ring + job.at); }

inline unsigned char* job_data(FileWorkers& p, const FileJob& job) { return p.ring + job.at + job.name_length + 1; }

inline bool spread_by_size(const FileJob& job) { return job.middle_size > 0 || job.data_size >= kBigFile; }

}  // namespace pondrel::workers
