// lz4 legacy and lzop blocks decoded on several threads give what decoding
// one block at a time gives: the same bytes, the same damage, and the outer
// source left at the same byte after it.
#include <gtest/gtest.h>
#include <lz4.h>

#include <cstdlib>
#include <random>
#include <string>

#include "core/run_state.h"
#include "platform/platform.h"
#include "streams/outer_source.h"
#include "streams/stream_decoder.h"
#include "support/tool_runner.h"

using namespace pondrel;
using testing_support::read_file;
using testing_support::ScratchDir;
using testing_support::write_file;

namespace {

struct Packer {
    const char* label;
    Packing packing;
    const char* command;
};

void PrintTo(const Packer& p, std::ostream* os) { *os << p.label; }

bool have_tool(const std::string& command) {
    std::string first = command.substr(0, command.find(' '));
    return std::system(("command -v " + first + " >/dev/null 2>&1").c_str()) == 0;
}

std::string packed(const std::string& command, const std::string& bytes) {
    ScratchDir dir;
    write_file(dir / "in", bytes);
    std::string line = command + " < '" + dir / "in" + "' > '" + dir / "out" + "'";
    EXPECT_EQ(std::system(line.c_str()), 0) << line;
    return read_file(dir / "out");
}

// Text-like lines, some of them repeated: packs well, but not to nothing.
std::string lines(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string out;
    while (out.size() < n) {
        out += "line " + std::to_string(rng() % 5000) + " of " + std::to_string(rng()) + "\n";
        if (rng() % 4 == 0) out += std::string(rng() % 200, static_cast<char>('a' + rng() % 26));
    }
    out.resize(n);
    return out;
}

uint32_t le32(const std::string& s, size_t at) {
    auto b = [&](size_t i) { return uint32_t(static_cast<unsigned char>(s[at + i])); };
    return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}
uint32_t be32(const std::string& s, size_t at) {
    auto b = [&](size_t i) { return uint32_t(static_cast<unsigned char>(s[at + i])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

// Where each block starts in the stream, and where the last one ends.
std::vector<size_t> lz4_legacy_blocks(const std::string& s) {
    std::vector<size_t> at;
    size_t pos = 4;
    while (pos + 4 <= s.size() && le32(s, pos) != 0) {
        at.push_back(pos);
        pos += 4 + le32(s, pos);
    }
    at.push_back(pos);
    return at;
}

std::vector<size_t> lzop_blocks(const std::string& s, size_t header) {
    uint32_t flags = be32(s, 17);
    std::vector<size_t> at;
    size_t pos = header;
    while (pos + 4 <= s.size() && be32(s, pos) != 0) {
        at.push_back(pos);
        uint32_t size = be32(s, pos), packed = be32(s, pos + 4);
        size_t sums = (flags & 1 ? 4 : 0) + (flags & 0x100 ? 4 : 0);
        if (packed < size) sums += (flags & 2 ? 4 : 0) + (flags & 0x200 ? 4 : 0);
        pos += 8 + sums + packed;
    }
    at.push_back(pos);
    return at;
}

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
    const std::string input = lines(block * 6 + 12345, 7);
    const std::string stream = packed(p.command, input);
    std::vector<size_t> at = lz4 ? lz4_legacy_blocks(stream)
                                 : lzop_blocks(stream, packed(p.command, "").size() - 4);
    ASSERT_EQ(at.size(), 8u);  // six whole blocks, the short last one, the end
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
            // A cut lz4 block still gives what its bytes there unpack to.
            size_t whole = block * c.damaged;
            EXPECT_TRUE(got.bytes == input.substr(0, got.bytes.size())) << got.bytes.size() << " bytes";
            if (lz4) EXPECT_GT(got.bytes.size(), whole);
            else EXPECT_EQ(got.bytes.size(), whole);
            EXPECT_EQ(got.taken, s.size());
            EXPECT_EQ(got.after, "");
            continue;
        }
        if (c.damaged >= 0) {
            // A literal run longer than the block (lz4), a wrong sum (lzop).
            size_t data = at[c.damaged] + (lz4 ? 4 : 12);
            for (size_t i = 0; i < 16; ++i) s[data + i] = lz4 ? '\xff' : static_cast<char>(s[data + i] ^ 0x5a);
        }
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
            int n = LZ4_decompress_safe_partial(s.data() + 8, start, static_cast<int>(le32(s, 4)), 6, 6);
            before.assign(start, n < 0 ? 0 : n);
        }
        EXPECT_TRUE(got.bytes == before) << got.bytes.size() << " bytes";
        EXPECT_EQ(got.taken, at[c.damaged + 1]);  // the damaged block is taken, nothing after it
        EXPECT_TRUE(got.after == s.substr(at[c.damaged + 1]) + tail) << got.after.size() << " bytes after";
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, PooledBlocks,
                         ::testing::Values(Packer{"lz4_legacy", Packing::lz4_legacy, "lz4 -l -9 -q -c"},
                                           Packer{"lzop", Packing::lzop, "lzop -9 -c"}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
