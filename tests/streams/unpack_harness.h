#pragma once
// Runs one of the tool's decoders alone over a stream in a file, as the
// window would pull its bytes, and keeps what it gave and where it stopped.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/run_state.h"
#include "platform/platform.h"
#include "streams/stream_decoder.h"
#include "support/tool_runner.h"

namespace testing_support {

struct Unpacked {
    std::string bytes;
    pondrel::Unpack last = pondrel::Unpack::more;
    uint64_t taken = 0;  // outer bytes the decoder took when it last stopped
    std::vector<pondrel::ResumePoint> resumes;
    uint64_t failed_at = 0;  // where the last damage was met, as the decoder's resume tells it
};

// Pulls `piece` bytes at a time, so a block is handed out over many calls;
// with `resume`, goes on after damage as the unpack-ahead thread does.
inline Unpacked unpack_with_tool(pondrel::Packing kind, const std::string& stream, uint32_t piece = 65536,
                                 bool resume = false) {
    ScratchDir dir;
    write_file(dir / "stream", stream);
    auto run = std::make_unique<pondrel::Run>();
    run->source = pondrel::platform::open_for_reading((dir / "stream").c_str());
    Unpacked u;
    const pondrel::Decoder* d = pondrel::decoder_for(kind);
    if (!d || !d->open(*run)) {
        u.last = pondrel::Unpack::damaged;
    } else {
        std::string buf(piece, '\0');
        while (u.last == pondrel::Unpack::more) {
            uint32_t made = 0;
            u.last = d->unpack(*run, reinterpret_cast<unsigned char*>(buf.data()), piece, made);
            u.bytes.append(buf, 0, made);
            u.taken = run->stream.taken;
            if (u.last != pondrel::Unpack::damaged || !d->resume) continue;
            pondrel::ResumePoint at;
            at.failed_at = run->stream.taken;
            bool found = d->resume(*run, at);
            u.failed_at = at.failed_at;
            if (!resume) break;
            if (found) {
                u.resumes.push_back(at);
                u.last = pondrel::Unpack::more;
            }
        }
    }
    pondrel::StreamRecord& s = run->stream;
    if (s.decoder) s.release(s.decoder);
    s.decoder = nullptr;
    pondrel::platform::close_handle(run->source);
    return u;
}

struct StreamCase {
    const char* label;
    std::string stream;
};

// What the format's library makes of a stream on one thread: the bytes it
// gives before it stops, whether it stopped at damage, the input it took.
struct Reference {
    std::string bytes;
    bool damaged = false;
    uint64_t taken = 0;
};

// Intact streams give what the library gives on one thread, all of each
// stream taken and nothing after it, whether pulled 6 bytes at a time or
// a window's worth.
inline void expect_as_one_thread(pondrel::Packing kind, const std::vector<StreamCase>& cases,
                                 Reference (*one_thread)(const std::string&)) {
    for (const StreamCase& c : cases)
        for (uint32_t piece : {6u, 65536u}) {
            Reference want = one_thread(c.stream);
            Unpacked got = unpack_with_tool(kind, c.stream, piece);
            EXPECT_FALSE(want.damaged) << c.label;
            EXPECT_EQ(got.last, pondrel::Unpack::end) << c.label;
            EXPECT_TRUE(got.bytes == want.bytes) << c.label << " " << piece;
            EXPECT_EQ(got.taken, want.taken) << c.label;
        }
}

}  // namespace testing_support
