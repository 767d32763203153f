#pragma once
// A few threads that work through jobs handed in one after another, giving
// them back in the order they came: blocks of a stream decode on several
// cores while their bytes still reach the window in order.
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace pondrel {

// Threads for the decoders that split a stream into blocks: measured, more
// than four only added memory, since the writing of files is the limit then.
// Asked once: the system reads a file for it, and every trial would ask.
inline uint32_t block_threads() {
    static const uint32_t threads = std::clamp<uint32_t>(std::thread::hardware_concurrency(), 1, 4);
    return threads;
}

// The threads start with the first job that needs one: a trial that fails
// before it queues any work, as most stream magics in junk do, starts none.
template <class Job>
class OrderedPool {
public:
    OrderedPool(uint32_t threads, void (*work)(Job&)) : wanted_(threads), work_(work) {}
    OrderedPool(const OrderedPool&) = delete;
    OrderedPool& operator=(const OrderedPool&) = delete;
    // Jobs not yet started are dropped; those under way are finished first.
    ~OrderedPool() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            stop_ = true;
        }
        changed_.notify_all();
        for (std::thread& t : threads_) t.join();
    }

    // A job that needs no work (a mark in the stream's order, or one the
    // caller does itself) is done as it is queued, and is given back in turn.
    void submit(std::unique_ptr<Job> job, bool needs_work = true) {
        if (needs_work && threads_.empty()) {
            platform::SignalsKeptFromNewThreads kept;
            for (uint32_t i = 0; i < wanted_; ++i) threads_.emplace_back([this] { serve(); });
        }
        {
            std::lock_guard<std::mutex> hold(lock_);
            slots_.push_back({std::move(job), !needs_work, !needs_work});
        }
        ++in_flight_;
        // Only threads wait for work, and a job done as it is queued is none.
        if (needs_work) changed_.notify_all();
    }

    // The oldest job once it is done, or null when none is in flight.
    std::unique_ptr<Job> take() {
        std::unique_lock<std::mutex> hold(lock_);
        if (slots_.empty()) return nullptr;
        changed_.wait(hold, [&] { return slots_.front().done; });
        std::unique_ptr<Job> job = std::move(slots_.front().job);
        slots_.pop_front();
        if (started_ > 0) --started_;
        --in_flight_;
        return job;
    }

    // Asked, like submit and take, only by the thread that hands jobs in,
    // so it needs no lock: a scan of junk asks before every job.
    size_t in_flight() const { return in_flight_; }

private:
    struct Slot {
        std::unique_ptr<Job> job;
        bool done;
        bool taken;  // by a thread, or done as it was queued
    };

    // Jobs start in the order they came, so the oldest is always under way
    // or done: waiting for it never waits on a job no thread holds.
    void serve() {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            changed_.wait(hold, [&] {
                while (started_ < slots_.size() && slots_[started_].taken) ++started_;
                return stop_ || started_ < slots_.size();
            });
            if (stop_) return;
            Slot& slot = slots_[started_++];
            slot.taken = true;
            hold.unlock();
            work_(*slot.job);
            hold.lock();
            slot.done = true;
            changed_.notify_all();
        }
    }

    uint32_t wanted_;
    void (*work_)(Job&);
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Slot> slots_;  // in the order submitted; the front is the oldest
    size_t started_ = 0;      // slots at the front that are taken
    size_t in_flight_ = 0;    // slots_.size(), kept by the thread that hands jobs in
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace pondrel
