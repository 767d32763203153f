// Damage inside lzop and lz4 legacy streams: unpacking goes on at the next
// block that holds, unknown bytes stand in for the lost blocks so everything
// after stays in place, and nothing is made of bytes that only look like
// blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/archive_builder.h"
#include "support/expected_archive.h"
#include "support/expected_lines.h"
#include "support/many_files.h"
#include "support/packed_bytes.h"
#include "support/stream_lines.h"
#include "support/tool_runner.h"

using namespace testing_support;

namespace {

// Files of lines, 3 to 40 KiB each, up to `size` bytes of archive.
Archive lines_archive(size_t size) { return Archive(size, 3000, 38000, 11, 0); }

struct Format {
    const char* label;
    const char* name;     // as the lines print it
    const char* command;
    uint32_t block;       // unpacked bytes of every block but the last
    size_t archive_size;
    bool legacy;
};

void PrintTo(const Format& f, std::ostream* os) { *os << f.label; }

// Where the stream's blocks start, and where the last one ends.
std::vector<size_t> blocks_of(const Format& f, const std::string& s) {
    return f.legacy ? lz4_legacy_blocks(s) : lzop_blocks(s, lzop_header_size(f.command));
}

// Makes a block undecodable: lzop's first LZO instruction reads as a match
// from before the block, so none of it decodes; lz4's size word falls a byte
// short, so its last sequence is cut and all but its last byte decodes.
void damage_block(const Format& f, std::string& s, size_t at) {
    if (f.legacy)
        s[at] = static_cast<char>(s[at] - 1);
    else
        break_first_sequence(s, at + 12, false);
}

// Of a damaged block unpacking to `size`, the bytes decoded before the error.
uint64_t kept_of(const Format& f, uint64_t size) { return f.legacy ? size - 1 : 0; }

// What the run must show: the damage lines, in order, and the tree, where
// each file outside the lost unpacked ranges is whole, one inside them is
// missing or has NULs there, and nothing else is made.
struct Expected {
    std::vector<std::string> lines;
    std::vector<std::pair<uint64_t, uint64_t>> lost;  // unpacked ranges
    uint64_t end = UINT64_MAX;                         // unpacked bytes, when the stream ends early
    bool length_known = true;  // else a file running into a loss ends where it starts
};

bool in_lost(const Expected& e, uint64_t at) {
    for (auto [from, to] : e.lost)
        if (at >= from && at < to) return true;
    return at >= e.end;
}

void check_run(const Archive& a, const std::string& image, const Expected& e, const std::string& tail_name = "",
               const std::string& tail_data = "") {
    ScratchDir in, out;
    write_file(in / "img", image);
    ToolResult r = run_tool({in / "img"}, out.path());
    EXPECT_EQ(r.status, 3);  // every image here is damaged
    size_t from = 0;
    for (const std::string& line : e.lines) {
        size_t found = r.out.find(line, from);
        EXPECT_NE(found, std::string::npos) << "missing: " << line;
        if (found != std::string::npos) from = found + line.size();
    }
    auto tree = read_tree(out.path());
    std::map<std::string, std::string> want;
    want["d"] = "<dir>";
    for (const Entry& en : a.entries) {
        if (in_lost(e, en.at) || in_lost(e, en.data_at - 1)) continue;  // its header is gone
        std::string data = en.data;
        for (size_t i = 0; i < data.size(); ++i) {
            if (!in_lost(e, en.data_at + i)) continue;
            if (!e.length_known) {
                data.resize(i);
                break;
            }
            data[i] = '\0';
        }
        if (en.data_at + data.size() > e.end) data.resize(e.end - en.data_at);
        want[en.name] = data;
    }
    if (!tail_name.empty()) want[tail_name] = tail_data;
    for (auto& [name, data] : tree) {
        if (!want.count(name)) ADD_FAILURE() << "made, but not in the archive or lost: " << name;
    }
    for (auto& [name, data] : want) {
        auto got = tree.find(name);
        if (got == tree.end()) {
            ADD_FAILURE() << "not made: " << name;
            continue;
        }
        EXPECT_TRUE(got->second == data) << name << ": " << got->second.size() << " bytes, want " << data.size();
    }
}

class LzBlockResume : public ::testing::TestWithParam<Format> {
protected:
    void SetUp() override {
        const Format& f = GetParam();
        if (!have_tool(f.command)) GTEST_SKIP() << f.command << " is not installed";
        archive_ = std::make_unique<Archive>(lines_archive(f.archive_size));
        stream_ = packed_by(f.command, archive_->b.bytes());
        at_ = blocks_of(f, stream_);
    }
    // The damage and resume lines of block k, and its unpacked range lost.
    void lose(Expected& e, size_t k) const {
        const Format& f = GetParam();
        e.lines.push_back(damaged_lines(f.name, at_[k]));
        e.lines.push_back(resumed_line(f.name, at_[k + 1], at_[k + 1] - at_[k]));
        e.lost.push_back({uint64_t(k) * f.block + kept_of(f, f.block), uint64_t(k + 1) * f.block});
        // Bytes kept before an error may be wrong: a file headed among them ends
        // at the loss, and every file crossing one here starts in its block.
        if (kept_of(f, f.block) > 0) e.length_known = false;
    }
    std::unique_ptr<Archive> archive_;
    std::string stream_;
    std::vector<size_t> at_;
};

TEST_P(LzBlockResume, GoesOnAtTheNextBlockWithTheLostBytesInPlace) {
    const Format& f = GetParam();
    const size_t last = at_.size() - 2;  // the short last block
    ASSERT_GE(last, 4u);
    struct Case {
        const char* label;
        std::vector<size_t> damaged;
    };
    // lzop's trial unpacks the whole first block, so a stream whose first
    // block fails holds no archive that can be seen; lz4's trial needs its
    // first bytes alone.
    const Case cases[] = {{"first block", {0}}, {"second block", {1}}, {"middle block", {2}}, {"two places", {1, 3}}};
    for (const Case& c : cases) {
        if (!f.legacy && c.damaged[0] == 0) continue;
        SCOPED_TRACE(c.label);
        std::string s = stream_;
        Expected e;
        for (size_t k : c.damaged) {
            damage_block(f, s, at_[k]);
            lose(e, k);
        }
        e.lines.push_back(end_line(f.name, s.size(), archive_->b.size()));
        check_run(*archive_, s, e);
    }
}

// The last block damaged: lzop goes on at the end mark, its header telling
// how much was lost; lz4 has no block after it, so the stream ends there.
// Either way the plain archive after the stream comes out whole.
TEST_P(LzBlockResume, DamagedLastBlockThenAPlainArchive) {
    const Format& f = GetParam();
    const size_t last = at_.size() - 2;
    std::string s = stream_;
    damage_block(f, s, at_[last]);
    s += std::string((4 - s.size() % 4) % 4, '\0');
    ArchiveBuilder tail;
    tail.file("after.txt", "plain, after the stream\n").trailer();
    Expected e;
    e.lines.push_back(damaged_lines(f.name, at_[last]));
    if (f.legacy) {
        e.end = uint64_t(last) * f.block + kept_of(f, archive_->b.size() - uint64_t(last) * f.block);
        e.lines.push_back(end_line(f.name, at_[last] + 4, e.end));
    } else {
        e.lines.push_back(resumed_line(f.name, at_[last + 1], at_[last + 1] - at_[last]));
        e.lost.push_back({uint64_t(last) * f.block, archive_->b.size()});
        e.lines.push_back(end_line(f.name, at_[last + 1] + 4, archive_->b.size()));
    }
    check_run(*archive_, s + tail.bytes(), e, "after.txt", "plain, after the stream\n");
}

// After a damaged block the stream is cut inside a later one: the resume
// still happens, and the cut ends the stream where its bytes end.
TEST_P(LzBlockResume, CutAfterADamage) {
    const Format& f = GetParam();
    std::string s = stream_;
    damage_block(f, s, at_[1]);
    s.resize(at_[3] + 20);
    Expected e;
    lose(e, 1);
    e.lines.push_back(damaged_lines(f.name, f.legacy ? s.size() : at_[3]));
    e.end = uint64_t(3) * f.block;  // of a cut lz4 block, what it unpacks to is checked as far as this
    check_run(*archive_, s, e);
}

// Bytes shaped like a block's start inside a damaged block: a size word of
// the right kind with bytes after it that do not hold. The search passes over
// them to the real next block.
TEST_P(LzBlockResume, JunkShapedLikeABlockIsPassedOver) {
    const Format& f = GetParam();
    std::string s = stream_;
    // The block gives nothing, so the fake is met by the search alone.
    break_first_sequence(s, at_[2] + (f.legacy ? 4 : 12), f.legacy);
    size_t fake_at = at_[2] + 400;
    std::string fake = f.legacy ? std::string("\x40\x00\x00\x00\x1f\x61\x01\x00", 8)
                                : std::string("\x00\x04\x00\x00\x00\x01\x00\x00\x12\x34\x56\x78", 12);
    s.replace(fake_at, fake.size(), fake);
    Expected e;
    lose(e, 2);
    e.lost.back().first = uint64_t(2) * f.block;
    e.length_known = true;
    e.lines.push_back(end_line(f.name, s.size(), archive_->b.size()));
    check_run(*archive_, s, e);
}

// The standard lz4 frame, in blocks of 64 KiB: where blocks are independent
// a damaged size goes on at the next block; where they depend on the ones
// before, at the next frame. How much was lost is not known either way.
TEST(Lz4FrameResume, NextBlockWhenIndependentElseNextFrame) {
    if (!have_tool("lz4")) GTEST_SKIP() << "lz4 is not installed";
    const uint32_t kBlock = 64u << 10;
    Archive a = lines_archive(1200u << 10);
    for (const char* mode : {"-BI", "-BD"}) {
        SCOPED_TRACE(mode);
        bool independent = std::string(mode) == "-BI";
        // Two frames: the archive cut where a file starts, each part packed alone.
        const Entry& half = a.entries[a.entries.size() / 2];
        std::string cmd = std::string("lz4 -q -c -B4 ") + mode;
        std::string one = packed_by(cmd, a.b.bytes().substr(0, half.at));
        std::string two = packed_by(cmd, a.b.bytes().substr(half.at));
        // Blocks of the first frame, after its 7-byte descriptor.
        std::vector<size_t> at;
        for (size_t pos = 7; le32_at(one, pos) != 0; pos += 4 + (le32_at(one, pos) & 0x7fffffff)) at.push_back(pos);
        ASSERT_GE(at.size(), 6u);
        one[at[3] + 3] = 0x40;  // the size of the fourth block is now more than a block can be
        Expected e;
        e.length_known = false;
        e.lines.push_back(damaged_lines("lz4", at[3]));
        if (independent) {
            e.lines.push_back(resumed_line("lz4", at[4], at[4] - at[3]));
            e.lost.push_back({3 * kBlock, 4 * kBlock});
        } else {
            e.lines.push_back(resumed_line("lz4", one.size(), one.size() - at[3]));
            e.lost.push_back({3 * kBlock, half.at});
        }
        check_run(a, one + two, e);
    }
}

// Three files of 300000 bytes in lzop blocks of 256 KiB, the second block
// damaged: the first file loses its tail, the second its header, and the
// third comes out whole.
class LostBlockBetweenHeaders : public ::testing::Test {
protected:
    static constexpr uint32_t kBlock = 256u << 10;
    static constexpr uint32_t kFile = 300000;
    void SetUp() override {
        if (!have_tool("lzop")) GTEST_SKIP() << "lzop is not installed";
        for (int i = 0; i < 3; ++i) data[i] = varied_lines(kFile, 40 + i);
        ArchiveBuilder b;
        b.file("f0.txt", data[0]).file("f1.txt", data[1]).file("f2.txt", data[2]).trailer();
        stream = packed_by("lzop -c", b.bytes());
        std::vector<size_t> at = lzop_blocks(stream, lzop_header_size("lzop -c"));
        ASSERT_GE(at.size(), 4u);
        damage_at = at[1];
        resume_at = at[2];
        break_first_sequence(stream, damage_at + 12, false);
        write_file(in / "img", stream);
        // f0's data starts at 120; what lies past the first block is lost.
        first = data[0];
        std::fill(first.begin() + (kBlock - 120), first.end(), '\0');
    }
    std::string data[3], stream, first;
    size_t damage_at = 0, resume_at = 0;
    ScratchDir in, out;
};

// From f0's end to f2's header the scan meets 224168 lost bytes and 76952
// that came out of the stream: the damage was warned of where it was met,
// so no "signature not found" block stands for the lost ones.
TEST_F(LostBlockBetweenHeaders, LostBytesDoNotCountTowardTheNoSignatureWarning) {
    ToolResult r = run_tool({in / "img"}, out.path());
    EXPECT_EQ(r.status, 3);
    uint64_t f1_at = 120 + kFile, f2_at = 2 * (120 + kFile);
    std::string want = file_line("f0.txt", kFile, 7, 120) + damaged_lines("lzop", damage_at) +
                       resumed_line("lzop", resume_at, resume_at - damage_at) +
                       lost_line("f0.txt", f1_at - kBlock) + skipped_line(f2_at - f1_at, f2_at) +
                       file_line("f2.txt", kFile, 7, f2_at + 120);
    EXPECT_NE(r.out.find(want), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Signature was not found"), std::string::npos);
    auto tree = read_tree(out.path());
    EXPECT_EQ(tree.count("f1.txt"), 0u);
    EXPECT_TRUE(tree["f0.txt"] == first);
    EXPECT_TRUE(tree["f2.txt"] == data[2]);
}

// Written to standard output, a file holding lost bytes is named as it is
// when made in the directory, and counted before the summary.
TEST_F(LostBlockBetweenHeaders, ToStdoutNamesTheLostBytes) {
    ToolResult r = run_tool({"-O", in / "img"}, out.path());
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find(lost_line("f0.txt", 120 + kFile - kBlock)), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(lost_files_line(1)), std::string::npos) << r.err;
    EXPECT_TRUE(r.out == first + data[2]);
}

INSTANTIATE_TEST_SUITE_P(Kinds, LzBlockResume,
                         ::testing::Values(Format{"lzop", "lzop", "lzop -c", 256u << 10, 1600u << 10, false},
                                           Format{"lz4_legacy", "lz4", "lz4 -l -1 -q -c", 8u << 20, 42u << 20,
                                                  true}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
