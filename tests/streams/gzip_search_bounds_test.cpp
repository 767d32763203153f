// How far a gzip search after damage goes: within a work budget, and never
// over bytes an earlier search found nothing in, while each damaged member
// still leads to the next one.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "support/archive_builder.h"
#include "support/packed_streams.h"
#include "support/stream_lines.h"
#include "support/tool_runner.h"

using namespace testing_support;

namespace {

// A gzip member of `bytes` whose deflate data is flushed after `good` of them
// and then meets a block of the reserved type: inflate fails on that byte,
// whose offset in the member is returned in `damage_at`.
std::string member_damaged_after(const std::string& bytes, size_t good, size_t* damage_at = nullptr) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    std::string out(bytes.size() + 1024, '\0');
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    auto feed = [&](size_t from, size_t to, int flush) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + from));
        z.avail_in = static_cast<uInt>(to - from);
        deflate(&z, flush);
    };
    size_t block = bytes.size() + 1024;
    if (good < bytes.size()) {
        feed(0, good, Z_FULL_FLUSH);
        block = z.total_out;
    }
    feed(good < bytes.size() ? good : 0, bytes.size(), Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (block < out.size()) out[block] = static_cast<char>(out[block] | 0x06);
    if (damage_at) *damage_at = block;
    return out;
}

// Bits from the least significant of each byte on, as deflate packs them.
struct Bits {
    std::string out;
    unsigned used = 8;
    void put_code(unsigned code, int len) {  // first bit the most significant
        for (int b = len - 1; b >= 0; --b) {
            if (used == 8) {
                out += '\0';
                used = 0;
            }
            out.back() = static_cast<char>(out.back() | (((code >> b) & 1) << used++));
        }
    }
};

// Fixed-code blocks of literals, most of whose bits pass for a block start
// and decode for a while, each cut short of a trial's 4 KiB by symbol 286.
std::string fixed_runs(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string out;
    while (out.size() < n) {
        Bits b;
        b.put_code(0b010, 3);  // not last, fixed codes: written here bit by bit
        int literals = 1100 + static_cast<int>(rng() % 2500);
        for (int i = 0; i < literals; ++i) {
            unsigned byte = rng() % 256;
            if (byte < 144) b.put_code(0x30 + byte, 8);
            else b.put_code(0x190 + byte - 144, 9);
        }
        b.put_code(0xc6, 8);
        out += b.out;
    }
    out.resize(n);
    return out;
}

std::string file_name(int k) {
    std::string name = "m";
    name += std::to_string(k);
    name += ".bin";
    return name;
}

struct BudgetCase {
    const char* title;
    std::string junk;  // after the damaged member, before the intact one
    bool resumed;      // the search reaches the intact member
};

void PrintTo(const BudgetCase& c, std::ostream* os) { *os << c.title; }

class GzipSearchBudget : public ::testing::TestWithParam<BudgetCase> {};

// Over junk where candidates are rare the search reaches a member 600 KB on;
// over fixed-code runs, where nearly every bit costs zlib a trial, it spends
// its budget long before: the stream ends at the damage, and the member is
// found by the scan as a stream of its own.
TEST_P(GzipSearchBudget, StopsWhenItsTrialsHaveSpentTheBudget) {
    const BudgetCase& c = GetParam();
    ArchiveBuilder lost;
    lost.file("lost.bin", noise(9000, 3));
    size_t damage = 0;
    std::string stream = member_damaged_after(lost.bytes(), 2000, &damage) + c.junk;
    uint64_t member_at = stream.size();
    ArchiveBuilder after;
    after.file("after.txt", "after the junk\n").trailer();
    stream += member_damaged_after(after.bytes(), after.bytes().size());
    ScratchDir in, out;
    write_file(in / "img", stream);

    ToolResult r = run_tool({in / "img"}, out.path());

    uint64_t damage_at = damage + 1;
    EXPECT_NE(r.out.find(damaged_lines("gzip", damage_at)), std::string::npos) << r.out;
    bool resumed = r.out.find(resumed_line("gzip", member_at, member_at - damage_at)) != std::string::npos;
    EXPECT_EQ(resumed, c.resumed) << r.out;
    bool ended_at_damage = r.out.find("Note: End of gzip data at " + at(damage_at) + ",") != std::string::npos;
    EXPECT_EQ(ended_at_damage, !c.resumed) << r.out;
    EXPECT_EQ(r.out.find(unpacking_line("gzip", member_at)) != std::string::npos, !c.resumed) << r.out;
    EXPECT_EQ(read_file(out / "after.txt"), "after the junk\n");
    EXPECT_EQ(r.status, 3);
}

INSTANTIATE_TEST_SUITE_P(Junk, GzipSearchBudget,
                         ::testing::Values(BudgetCase{"Random", noise(600000, 21), true},
                                           BudgetCase{"FixedCodeRuns", fixed_runs(600000, 22), false}),
                         [](const ::testing::TestParamInfo<BudgetCase>& info) { return info.param.title; });

// Members one after another in one stream, each damaged past the 4 KiB a
// trial reads: every search goes on at the very next member.
TEST(GzipSearchOnce, EachDamagedMemberLeadsToTheNext) {
    std::string stream;
    std::vector<uint64_t> starts, damages;
    for (int k = 0; k < 6; ++k) {
        ArchiveBuilder a;
        a.file(file_name(k), noise(9000, 40 + k));
        if (k == 5) a.trailer();
        size_t damage = 0;
        starts.push_back(stream.size());
        std::string m = member_damaged_after(a.bytes(), k == 5 ? a.bytes().size() : 6000, &damage);
        damages.push_back(stream.size() + damage + 1);
        stream += m;
    }
    ScratchDir in, out;
    write_file(in / "img", stream);

    ToolResult r = run_tool({in / "img"}, out.path());

    for (int k = 0; k < 5; ++k) {
        EXPECT_NE(r.out.find(damaged_lines("gzip", damages[k]) + resumed_line("gzip", starts[k + 1], starts[k + 1] - damages[k])),
                  std::string::npos)
            << k << "\n" << r.out;
        EXPECT_EQ(read_file(out / (file_name(k))).size(), 6000u - 120u) << k;
    }
    EXPECT_EQ(read_file(out / "m5.bin"), noise(9000, 45));
    EXPECT_EQ(r.out.find("holds an archive"), r.out.rfind("holds an archive")) << r.out;  // one stream
    EXPECT_EQ(r.status, 3);
}

// Letters that deflate codes with a table of its own, in one block.
std::string letters(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string out(n, '\0');
    for (char& c : out) c = static_cast<char>('0' + rng() % 64);
    return out;
}

// Members each damaged within a trial's reach, with nothing sound after them:
// each search finds nothing, each member is then opened by the scan and its
// search starts past what the first one looked at; every member is still
// unpacked up to its damage.
TEST(GzipSearchOnce, MembersThatEachEndTheirStreamAllComeOut) {
    std::string stream;
    std::vector<uint64_t> starts, damages;
    for (int k = 0; k < 8; ++k) {
        ArchiveBuilder a;
        a.file(file_name(k), letters(9000, 60 + k));
        size_t damage = 0;
        starts.push_back(stream.size());
        std::string m = member_damaged_after(a.bytes(), 1000, &damage);
        damages.push_back(stream.size() + damage + 1);
        stream += m;
    }
    ScratchDir in, out;
    write_file(in / "img", stream);

    ToolResult r = run_tool({in / "img"}, out.path());

    EXPECT_EQ(r.out.find("resumes at"), std::string::npos) << r.out;
    for (int k = 0; k < 8; ++k) {
        std::string opened = unpacking_line("gzip", starts[k]) + "Extracting: " + file_name(k) +
                             " - 9000+7 bytes, abs 120 78\n" + damaged_lines("gzip", damages[k]);
        EXPECT_NE(r.out.find(opened), std::string::npos) << k << "\n" << r.out;
    }
    EXPECT_EQ(r.status, 3);
}

}  // namespace
