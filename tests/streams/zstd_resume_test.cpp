// Damage inside zstd frames: blocks found again by the chain of their
// headers, decoded with the window before them lost, where every byte that
// does not depend on the lost window is exact and every other one is marked;
// the next frame when nothing in the frame decodes.
#define ZSTD_STATIC_LINKING_ONLY  // the block layer, to decode with the true window
#include <gtest/gtest.h>
#include <zstd.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "streams/zstd_blocks.h"
#include "streams/zstd_lost_window.h"
#include "support/archive_builder.h"
#include "support/packed_bytes.h"
#include "support/stream_lines.h"
#include "support/tool_runner.h"
#include "unpack_harness.h"

using namespace pondrel;
using namespace testing_support;

namespace {

const unsigned char* u(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

std::string noise(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string out(n, '\0');
    for (char& c : out) c = static_cast<char>(rng());
    return out;
}

std::string zstd_frame(const std::string& in, int level) {
    std::string out(ZSTD_compressBound(in.size()), '\0');
    size_t n = ZSTD_compress(out.data(), out.size(), in.data(), in.size(), level);
    out.resize(ZSTD_isError(n) ? 0 : n);
    return out;
}

// A frame's blocks: where each starts in the frame, and where its bytes
// start in what the frame unpacks to, by the library with the true window.
struct FrameMap {
    ZstdFrame frame;
    std::vector<size_t> at, out_at;
    std::string out;
};

FrameMap map_frame(const std::string& s) {
    FrameMap m;
    uint32_t header = 0;
    EXPECT_TRUE(read_zstd_frame(u(s), static_cast<uint32_t>(s.size()), 1u << 30, m.frame, header));
    ZSTD_DCtx* d = ZSTD_createDCtx();
    ZSTD_decompressBegin(d);
    std::string out(64u << 20, '\0');
    size_t pos = header, made = 0;
    for (;;) {
        ZstdBlock blk;
        if (!read_zstd_block(u(s) + pos, m.frame, blk)) break;
        m.at.push_back(pos);
        m.out_at.push_back(made);
        auto* dst = reinterpret_cast<unsigned char*>(out.data()) + made;
        size_t got = blk.size;
        if (blk.type == 2) got = ZSTD_decompressBlock(d, dst, kZstdBlockMax, u(s) + pos + 3, blk.size);
        else if (blk.type == 1) std::memset(dst, s[pos + 3], blk.size);
        else std::memcpy(dst, s.data() + pos + 3, blk.size);
        if (blk.type != 2) ZSTD_insertBlock(d, dst, got);
        made += got;
        pos += blk.length;
        if (blk.last) break;
    }
    ZSTD_freeDCtx(d);
    out.resize(made);
    m.out = out;
    return m;
}

// From a block in the middle on, each block unpacked with the window lost:
// no byte taken as known differs from what the true window gives, and once
// the output no longer reaches the guess, every byte is known.
TEST(ZstdLostWindow, KnownBytesAreExactAgainstTheTrueWindow) {
    struct Case {
        const char* label;
        std::string data;
        int level;
        bool all_known_at_the_end;
    };
    const Case cases[] = {
        {"text at level 19", varied_lines(3u << 20, 5), 19, false},
        {"text at level 3", varied_lines(3u << 20, 6), 3, false},
        // Incompressible: raw blocks, which never look back.
        {"noise", noise(2u << 20, 7), 19, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string s = zstd_frame(c.data, c.level);
        FrameMap m = map_frame(s);
        ASSERT_EQ(m.out, c.data);
        ASSERT_GT(m.at.size(), 8u);
        LostWindow w;
        size_t k = m.at.size() / 3;
        // The first block that decodes alone: one that needs the tables of the one before is refused.
        bool started = false;
        for (; k < m.at.size() && !started; ++k) {
            ASSERT_TRUE(guess_window(w, m.frame));
            ZstdBlock blk;
            ASSERT_TRUE(read_zstd_block(u(s) + m.at[k], m.frame, blk));
            started = unpack_guessed(w, u(s) + m.at[k], blk);
        }
        ASSERT_TRUE(started);
        size_t known_bytes = 0, wrong = 0, last_unknown = 0;
        for (size_t i = k - 1;;) {
            for (uint32_t p = 0; p < w.out_len;) {
                bool known = true;
                uint32_t n = run_of(w, p, known);
                for (uint32_t q = 0; q < n && known; ++q) wrong += w.a.out[p + q] != static_cast<unsigned char>(c.data[m.out_at[i] + p + q]);
                if (known) known_bytes += n;
                else last_unknown = m.out_at[i] + p + n;
                p += n;
            }
            if (++i == m.at.size()) break;
            ZstdBlock blk;
            ASSERT_TRUE(read_zstd_block(u(s) + m.at[i], m.frame, blk));
            ASSERT_TRUE(unpack_guessed(w, u(s) + m.at[i], blk)) << "block " << i;
        }
        EXPECT_EQ(wrong, 0u);
        EXPECT_GT(known_bytes, 0u);
        if (c.all_known_at_the_end) {
            EXPECT_EQ(last_unknown, 0u);
        }
    }
}

TEST(ZstdChain, FindsBlocksThatChainToTheFrameEndAndFrames) {
    std::string frame = zstd_frame(varied_lines(1u << 20, 8), 19);
    FrameMap m = map_frame(frame);
    ASSERT_GT(m.at.size(), 4u);
    std::string two = frame + zstd_frame("second frame\n", 3);
    std::string junk = noise(1u << 20, 9);
    std::string cut = frame.substr(0, frame.size() - 10);
    const SearchCase cases[] = {
        {"inside a block", frame, m.at[2] + 1, uint32_t(m.at[3])},
        {"a frame after", two, m.at[2] + 1, uint32_t(m.at[3])},
        {"junk", junk, 0, kZstdNoPoint},
        // The last block no longer ends where the source does: no chain reaches an end.
        {"cut short", cut, m.at[2] + 1, kZstdNoPoint},
    };
    for (const SearchCase& c : cases) {
        SearchBudget budget;
        ZstdBytes v{u(c.bytes), static_cast<uint32_t>(c.bytes.size()), true, platform::kNoHandle, 0};
        uint32_t to = static_cast<uint32_t>(c.from + 2 * (kZstdBlockMax + 3));
        uint32_t found = find_zstd_chain(v, static_cast<uint32_t>(c.from), to, m.frame, budget);
        if (c.want == kZstdNoPoint) {
            EXPECT_EQ(found, kZstdNoPoint) << c.label;
            continue;
        }
        // Bytes inside a block may chain into the real blocks a few hops on:
        // wherever the chain starts, it leads to the next real block.
        ASSERT_NE(found, kZstdNoPoint) << c.label;
        ASSERT_LE(found, c.want) << c.label;
        for (int hops = 0; found < c.want && hops < 8; ++hops) {
            ZstdBlock blk;
            ASSERT_TRUE(read_zstd_block(u(c.bytes) + found, m.frame, blk)) << c.label;
            found += blk.length;
        }
        EXPECT_EQ(found, c.want) << c.label;
    }
    SearchBudget budget;
    std::string framed = junk.substr(0, 5000) + frame;
    ZstdBytes v{u(framed), static_cast<uint32_t>(framed.size()), true, platform::kNoHandle, 0};
    EXPECT_EQ(find_zstd_frame(v, 0, 1u << 30, budget), 5000u);
}

// Junk of compressed blocks' headers, each with as many bytes after it as
// it says, ending in no block: every candidate whose chain joins the junk's
// would walk it to its end again; kept, the chains walked stop it at once,
// with the same verdict.
TEST(ZstdChain, JunkOfBlockHeadersIsWalkedOnce) {
    std::mt19937 rng(12);
    std::string junk;
    while (junk.size() < (8u << 20)) {
        uint32_t size = 64 + rng() % 4032, h = size << 3 | 2u << 1;
        junk += std::string{char(h), char(h >> 8), char(h >> 16)} + noise(size, rng());
    }
    junk += std::string(8, '\xff');
    ZstdFrame f;
    f.window = 8u << 20;
    f.block_max = kZstdBlockMax;
    uint64_t spent[2] = {};
    for (int keep = 0; keep < 2; ++keep) {
        auto known = std::make_unique<ZstdKnownChains>();
        ZstdBytes v{u(junk), static_cast<uint32_t>(junk.size()), true, platform::kNoHandle, 0, nullptr,
                    keep ? known.get() : nullptr};
        SearchBudget budget;
        const uint64_t start = budget.left;
        uint32_t to = 2 * (kZstdBlockMax + 3);
        EXPECT_EQ(find_zstd_chain(v, 0, to, f, budget), kZstdNoPoint);
        spent[keep] = start + uint64_t(to) * SearchBudget::kPerByte - budget.left;
    }
    EXPECT_LT(spent[1] * 2, spent[0]) << spent[1] << " against " << spent[0];
}

// A frame of raw blocks in a window of 1 KiB, block `bad` of the reserved type.
std::string raw_frame(const std::vector<std::string>& blocks, size_t bad) {
    std::string out("\x28\xb5\x2f\xfd\x00\x00", 6);
    for (size_t i = 0; i < blocks.size(); ++i) {
        uint32_t header = uint32_t(blocks[i].size()) << 3 | (i == bad ? 3u : 0u) << 1 | (i + 1 == blocks.size());
        out += std::string{char(header), char(header >> 8), char(header >> 16)} + blocks[i];
    }
    return out;
}

// The bytes of the block before a damaged one are all handed out, though the
// decoder holds them when it meets the damage; the block after it follows,
// unknown: with the damaged block's header gone, nothing tells a raw block
// found by searching from one that lies inside the damaged one.
TEST(ZstdResume, BlockBeforeTheDamageIsHandedOutWhole) {
    const std::string a(900, 'a'), b(700, 'b'), c(800, 'c');
    for (uint32_t piece : {65536u, 100u}) {
        SCOPED_TRACE(piece);
        Unpacked got = unpack_with_tool(Packing::zstd, raw_frame({a, b, c}, 1), piece, true);
        EXPECT_EQ(got.bytes, a + std::string(c.size(), '\0'));
        ASSERT_EQ(got.resumes.size(), 1u);
        EXPECT_EQ(got.resumes[0].failed_at, 6u + 3 + a.size());
        EXPECT_EQ(got.resumes[0].resume_at, 6u + 3 + a.size() + 3 + b.size());
        EXPECT_EQ(got.last, Unpack::end);
    }
}

// A zstd image of two frames whose first is damaged in its middle, then a
// plain archive: unpacking goes on after the damage, no file holds a byte
// that is not its own but for the NULs its note counts, the second frame's
// files come out whole, and so does the plain archive.
TEST(ZstdResume, NothingWrongIsMadeAndWhatFollowsComesOutWhole) {
    if (!have_tool("zstd")) GTEST_SKIP() << "zstd is not installed";
    ArchiveBuilder first, second, plain;
    std::map<std::string, std::string> files;
    for (int i = 0; i < 60; ++i) {
        std::string name = "a/f" + std::to_string(i), data = varied_lines(20000 + i * 300, i);
        (i < 40 ? first : second).file(name, data);
        files[name] = data;
    }
    second.trailer();
    plain.file("plain.txt", "after the stream\n").trailer();
    files["plain.txt"] = "after the stream\n";
    std::string one = packed_by("zstd -19 -q -c", first.bytes()), two = packed_by("zstd -19 -q -c", second.bytes());
    FrameMap m = map_frame(one);
    ASSERT_GT(m.at.size(), 4u);
    // A block of the reserved type: the library stops right there.
    size_t damage = m.at[m.at.size() / 2];
    one[damage] |= 0x06;
    std::string stream = one + two;
    std::string image = stream + std::string((4 - stream.size() % 4) % 4, '\0') + plain.bytes();
    ScratchDir in, out;
    write_file(in / "img", image);

    ToolResult r = run_tool({in / "img"}, out.path());

    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.out.find("Warning: zstd data is damaged at abs "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Note: zstd data resumes at abs "), std::string::npos);
    // Every file holds its own bytes as far as it goes (one the damage cut
    // ends there), and NULs only where the note says its bytes were lost.
    auto tree = read_tree(out.path());
    for (auto& [name, data] : tree) {
        if (data == "<dir>") continue;
        ASSERT_TRUE(files.count(name)) << "made, but in no archive: " << name;
        const std::string& want = files[name];
        bool noted = r.out.find("Note: " + name + " holds ") != std::string::npos;
        EXPECT_LE(data.size(), want.size()) << name;
        size_t wrong = 0;
        for (size_t i = 0; i < data.size() && i < want.size(); ++i)
            wrong += data[i] != want[i] && (data[i] != '\0' || !noted);
        EXPECT_EQ(wrong, 0u) << name;
    }
    for (int i = 40; i < 60; ++i) EXPECT_EQ(tree["a/f" + std::to_string(i)], files["a/f" + std::to_string(i)]) << i;
    EXPECT_EQ(tree["plain.txt"], "after the stream\n");
}

}  // namespace
