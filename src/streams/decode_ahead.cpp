#include "streams/decode_ahead.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace pondrel {

namespace {

// Four chunks of 64 KiB: enough to keep both threads busy, little resident.
inline constexpr uint32_t kChunkSize = 64u << 10;
inline constexpr uint32_t kChunks = 4;

struct Chunk {
    unsigned char bytes[kChunkSize];
    uint32_t count = 0;
    Unpack status = Unpack::more;
};

struct Ahead {
    Chunk chunks[kChunks];
    std::mutex lock;
    std::condition_variable changed;
    uint64_t produced = 0;  // chunks the thread has filled
    uint64_t consumed = 0;  // chunks the reader has used up
    uint32_t read_pos = 0;  // in the chunk being read
    bool cancel = false;
    std::thread thread;

    ~Ahead() {
        {
            std::lock_guard<std::mutex> hold(lock);
            cancel = true;
        }
        changed.notify_all();
        if (thread.joinable()) thread.join();
    }
};

void produce(Run& run, const Decoder& d, Ahead& a) {
    for (;;) {
        uint64_t slot;
        {
            std::unique_lock<std::mutex> hold(a.lock);
            a.changed.wait(hold, [&] { return a.cancel || a.produced - a.consumed < kChunks; });
            if (a.cancel) return;
            slot = a.produced;
        }
        Chunk& c = a.chunks[slot % kChunks];
        c.count = 0;
        c.status = d.unpack(run, c.bytes, kChunkSize, c.count);
        {
            std::lock_guard<std::mutex> hold(a.lock);
            ++a.produced;
        }
        a.changed.notify_all();
        if (c.status != Unpack::more) return;
    }
}

}  // namespace

void start_ahead(Run& run, const Decoder& d) {
    auto* a = new Ahead;
    run.stream.ahead = a;
    run.stream.release_ahead = release_state<Ahead>;
    a->thread = std::thread(produce, std::ref(run), std::cref(d), std::ref(*a));
}

Unpack take_ahead(Run& run, unsigned char* dst, uint32_t n, uint32_t& made) {
    Ahead& a = *static_cast<Ahead*>(run.stream.ahead);
    while (made < n) {
        {
            std::unique_lock<std::mutex> hold(a.lock);
            a.changed.wait(hold, [&] { return a.produced > a.consumed; });
        }
        Chunk& c = a.chunks[a.consumed % kChunks];
        uint32_t part = std::min(n - made, c.count - a.read_pos);
        std::memcpy(dst + made, c.bytes + a.read_pos, part);
        a.read_pos += part;
        made += part;
        if (a.read_pos < c.count) break;
        if (c.status != Unpack::more) return c.status;
        {
            std::lock_guard<std::mutex> hold(a.lock);
            ++a.consumed;
            a.read_pos = 0;
        }
        a.changed.notify_all();
    }
    return Unpack::more;
}

void finish_ahead(Run& run) {
    StreamRecord& s = run.stream;
    if (s.ahead) s.release_ahead(s.ahead);
    s.ahead = nullptr;
    s.release_ahead = nullptr;
}

}  // namespace pondrel
