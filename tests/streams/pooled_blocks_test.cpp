// lz4 legacy and lzop blocks decoded on several threads give what decoding
// one block at a time gives: the same bytes, the same damage, and the outer
// source left just past the damaged block's header, wherever the threads had
// read to.
#include <gtest/gtest.h>
#include <lz4.h>

#include <string>

#include "core/run_state.h"
#include "platform/platform.h"
#include "streams/outer_source.h"
#include "streams/stream_decoder.h"
#include "support/packed_bytes.h"
#include "support/tool_runner.h"

using namespace pondrel;
using namespace testing_support;

namespace {

struct Packer {
    const char* label;
    Packing packing;
    const char* command;
};

void PrintTo(const Packer& p, std::ostream* os) { *os << p.label; }

struct Decoded {
    std::string bytes;
    Unpack end;
    uint64_t taken;     // outer bytes the decoder took
    std::string after;  // what the outer source reads next
};

// Decodes `stream` as the tool does: a trial unpacks its first bytes with the
// stream's bytes all kept, then the stream is taken and unpacked to its end.
Decoded decode(Packing packing, const std::string& stream) {
    ScratchDir dir;
    write_file(dir / "s", stream);
    Run run;
    run.source = platform::open_for_reading((dir / "s").c_str());
    const Decoder* d = decoder_for(packing);
    if (!d) ADD_FAILURE() << "no decoder";
    unsigned char first[4096];
    platform::ReadResult got = platform::read_bytes(run.source, first, sizeof first);
    begin_trial(run, first, got.count);
    run.stream.packing = packing;
    Decoded out{};
    out.end = d->open(run) ? Unpack::more : Unpack::damaged;
    std::string buffer(1 << 16, '\0');
    auto* dst = reinterpret_cast<unsigned char*>(buffer.data());
    for (uint32_t want = 6; out.end == Unpack::more; want = 1 << 16) {
        uint32_t made = 0;
        out.end = d->unpack(run, dst, want, made);
        out.bytes.append(buffer, 0, made);
        keep_trial(run);
    }
    out.taken = run.stream.taken;
    for (;;) {
        platform::ReadResult r = read_outer(run, dst, 1 << 16);
        if (!r.ok || r.count == 0) break;
        out.after.append(buffer, 0, r.count);
    }
    platform::close_handle(run.source);
    return out;
}

struct BlockCase {
    const char* label;
    int damaged;  // the block made undecodable, -1 for none
    bool cut;     // the source ends 100 bytes into that block instead
};

class PooledBlocks : public ::testing::TestWithParam<Packer> {};

// Blocks of 8 MiB (lz4) and 256 KiB (lzop): enough of them that several are
// decoding at once when the damage is met, and a plain tail after the stream.
TEST_P(PooledBlocks, SameBytesDamageAndStopAsOneBlockAtATime) {
    const Packer& p = GetParam();
    if (!have_tool(p.command)) GTEST_SKIP() << p.command << " is not installed";
    bool lz4 = p.packing == Packing::lz4_legacy;
    const size_t block = lz4 ? 8u << 20 : 256u << 10;
    const std::string input = varied_lines(block * 6 + 12345, 7);
    const std::string stream = packed_by(p.command, input);
    std::vector<size_t> at = lz4 ? lz4_legacy_blocks(stream)
                                 : lzop_blocks(stream, lzop_header_size(p.command));
    ASSERT_EQ(at.size(), 8u);  // six whole blocks, the short last one, the end
    const size_t header = lz4 ? 4 : 12;  // lzop's with the sum of the unpacked data
    const std::string tail = "after the stream: not taken\n";
    const BlockCase cases[] = {{"intact", -1, false}, {"first", 0, false}, {"second", 1, false},
                               {"fourth", 3, false}, {"last", 6, false},   {"cut in the fourth", 3, true}};
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(c.label);
        std::string s = stream;
        if (c.cut) {
            s.resize(at[c.damaged] + 100);
            Decoded got = decode(p.packing, s);
            EXPECT_EQ(got.end, Unpack::damaged);
            // A cut lz4 block still gives what its bytes there unpack to, and
            // is taken whole; lzop's is damage, its data given back.
            size_t whole = block * c.damaged;
            EXPECT_TRUE(got.bytes == input.substr(0, got.bytes.size())) << got.bytes.size() << " bytes";
            if (lz4) EXPECT_GT(got.bytes.size(), whole);
            else EXPECT_EQ(got.bytes.size(), whole);
            size_t taken = lz4 ? s.size() : at[c.damaged] + header;
            EXPECT_EQ(got.taken, taken);
            EXPECT_TRUE(got.after == s.substr(taken)) << got.after.size() << " bytes after";
            continue;
        }
        if (c.damaged >= 0) break_first_sequence(s, at[c.damaged] + header, lz4);
        Decoded got = decode(p.packing, s + tail);
        if (c.damaged < 0) {
            EXPECT_EQ(got.end, Unpack::end);
            EXPECT_TRUE(got.bytes == input) << got.bytes.size() << " bytes of " << input.size();
            EXPECT_EQ(got.after, tail);
            EXPECT_EQ(got.taken, stream.size());
            continue;
        }
        EXPECT_EQ(got.end, Unpack::damaged);
        std::string before = input.substr(0, block * c.damaged);
        if (lz4 && c.damaged == 0) {
            // The trial unpacked the start of the first block on its own.
            char start[6];
            int n = LZ4_decompress_safe_partial(s.data() + 8, start, static_cast<int>(le32_at(s, 4)), 6, 6);
            before.assign(start, n < 0 ? 0 : n);
        }
        EXPECT_TRUE(got.bytes == before) << got.bytes.size() << " bytes";
        // Its header is taken and nothing after it: a search for where to go on starts there.
        EXPECT_EQ(got.taken, at[c.damaged] + header);
        EXPECT_TRUE(got.after == s.substr(at[c.damaged] + header) + tail) << got.after.size() << " bytes after";
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, PooledBlocks,
                         ::testing::Values(Packer{"lz4_legacy", Packing::lz4_legacy, "lz4 -l -9 -q -c"},
                                           Packer{"lzop", Packing::lzop, "lzop -9 -c"}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
