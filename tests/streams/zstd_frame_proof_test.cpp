// What proves a zstd frame real with no block of it decoded: its header as
// compressors write it and a chain of block headers to its end, then the
// source's end or a frame that holds the same way.
#include <gtest/gtest.h>
#include <zstd.h>

#include <string>

#include "streams/zstd_blocks.h"
#include "support/packed_bytes.h"
#include "support/packed_streams.h"

using namespace pondrel;
using namespace testing_support;

namespace {

std::string frame_of(const std::string& in) {
    std::string out(ZSTD_compressBound(in.size()), '\0');
    out.resize(ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3));
    return out;
}

struct ProofCase {
    const char* label;
    std::string bytes;
    bool ended;  // the source ends after them
    bool proved;
};

TEST(ZstdFrameProof, HeaderAndChainsTellRealFramesFromJunk) {
    const std::string one = frame_of(varied_lines(300000, 3)), two = frame_of(varied_lines(5000, 4));
    const std::string raw = frame_of(noise(2u << 20, 8));
    std::string dictionary = one, unused = one, cut = one.substr(0, one.size() - 1);
    dictionary[4] = static_cast<char>(dictionary[4] | 0x01);
    unused[4] = static_cast<char>(unused[4] | 0x10);
    // A magic, a clean header and a last raw block's header that takes in
    // the next magic's first bytes.
    std::string headers;
    while (headers.size() < 4000) headers += std::string("\x28\xb5\x2f\xfd\x00\x50\x21\x00\x00", 9);
    const ProofCase cases[] = {
        {"one frame to the end", one, true, true},
        {"two frames", one + two, true, true},
        {"three frames and more", one + two + two + noise(100, 5), true, true},
        {"a frame, then noise after a frame magic", one + two.substr(0, 4) + noise(100, 10), true, false},
        {"noise after the frame", one + noise(100, 6), true, false},
        {"cut inside its last block", cut, true, false},
        {"a dictionary", dictionary, true, false},
        {"the unused bit", unused, true, false},
        {"frame starts whose blocks run into the next", headers, true, false},
        // Raw blocks of 128 KiB: eight of them hold, whatever comes after;
        // two that the view ends after do not.
        {"a long chain", raw.substr(0, 1500000) + noise(100, 9), true, true},
        {"the view ends in a short chain", raw.substr(0, 300000), false, false},
    };
    for (const ProofCase& c : cases) {
        ZstdBytes v{reinterpret_cast<const unsigned char*>(c.bytes.data()), static_cast<uint32_t>(c.bytes.size()),
                    c.ended, platform::kNoHandle, 0};
        SearchBudget budget;
        uint64_t stopped = 0;
        EXPECT_EQ(zstd_frame_proved(v, 1u << 30, budget, stopped), c.proved) << c.label;
    }
}

}  // namespace
