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

namespace pondrel {

// Threads for the decoders that split a stream into blocks: measured, more
// than four only added memory, since the writing of files is the limit then.
inline uint32_t block_threads() { return std::clamp<uint32_t>(std::thread::hardware_concurrency(), 1, 4); }

template <class Job>
class OrderedPool {
public:
    OrderedPool(uint32_t threads, void (*work)(Job&)) : work_(work) {
        for (uint32_t i = 0; i < threads; ++i) threads_.emplace_back([this] { serve(); });
    }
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

    void submit(std::unique_ptr<Job> job) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            slots_.push_back({std::move(job), false});
        }
        changed_.notify_all();
    }

    // The oldest job once it is done, or null when none is in flight.
    std::unique_ptr<Job> take() {
        std::unique_lock<std::mutex> hold(lock_);
        if (slots_.empty()) return nullptr;
        changed_.wait(hold, [&] { return slots_.front().done; });
        std::unique_ptr<Job> job = std::move(slots_.front().job);
        slots_.pop_front();
        --started_;
        return job;
    }

    size_t in_flight() {
        std::lock_guard<std::mutex> hold(lock_);
        return slots_.size();
    }

private:
    struct Slot {
        std::unique_ptr<Job> job;
        bool done;
    };

    // Jobs start in the order they came, so the oldest is always under way
    // or done: waiting for it never waits on a job no thread holds.
    void serve() {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            changed_.wait(hold, [&] { return stop_ || started_ < slots_.size(); });
            if (stop_) return;
            Slot& slot = slots_[started_++];
            hold.unlock();
            work_(*slot.job);
            hold.lock();
            slot.done = true;
            changed_.notify_all();
        }
    }

    void (*work_)(Job&);
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Slot> slots_;  // in the order submitted; the front is the oldest
    size_t started_ = 0;      // slots at the front that a thread has taken
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace pondrel
