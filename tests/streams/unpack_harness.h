#pragma once
// Runs one of the tool's decoders alone over a stream in a file, as the
// window would pull its bytes, and keeps what it gave and where it stopped.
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
    uint64_t taken = 0;  // outer bytes the decoder took
    std::vector<pondrel::ResumePoint> resumes;
    uint64_t failed_at = 0;  // of damage not resumed from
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
            if (u.last != pondrel::Unpack::damaged || !resume || !d->resume) continue;
            pondrel::ResumePoint at;
            at.failed_at = run->stream.taken;
            if (d->resume(*run, at)) {
                u.resumes.push_back(at);
                u.last = pondrel::Unpack::more;
            } else {
                u.failed_at = at.failed_at;
            }
        }
    }
    u.taken = run->stream.taken;
    pondrel::StreamRecord& s = run->stream;
    if (s.decoder) s.release(s.decoder);
    s.decoder = nullptr;
    pondrel::platform::close_handle(run->source);
    return u;
}

}  // namespace testing_support
