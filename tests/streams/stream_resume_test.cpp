// Damage inside a compressed stream: the lines that report it, where
// unpacking goes on, and what is made of the bytes after it.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "support/archive_builder.h"
#include "support/expected_archive.h"
#include "support/expected_lines.h"
#include "support/stream_lines.h"
#include "support/tool_runner.h"

using namespace testing_support;

namespace {

std::string noise(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string out(n, '\0');
    for (char& c : out) c = static_cast<char>(rng() % 250 + 1);
    return out;
}

// One gzip member of `bytes`, by zlib. With `flush_at`, the deflate data is
// flushed there, so a new block starts on a byte of its own; its offset in
// the member is returned in `block_at`.
std::string gzip_member(const std::string& bytes, size_t flush_at = 0, size_t* block_at = nullptr) {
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
    if (flush_at > 0) {
        feed(0, flush_at, Z_FULL_FLUSH);
        if (block_at) *block_at = z.total_out;
    }
    feed(flush_at, bytes.size(), Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The block at `block_at` gets the reserved block type: inflate fails on
// that byte.
std::string with_bad_block(std::string member, size_t block_at) {
    member[block_at] = static_cast<char>(member[block_at] | 0x06);
    return member;
}

// An archive in gzip members, one after another in one stream: a damaged
// member that unpacks `kMade` bytes of a file's entry and fails, then intact
// members after it.
struct DamagedMembers {
    static constexpr size_t kMade = 1001;  // not a multiple of 4
    ExpectedArchive first;                 // intact member before the damage
    ArchiveBuilder lost;                   // the entry the damage cuts
    std::string stream;
    size_t damaged_member_at = 0;
    size_t damage_at = 0;  // the byte inflate fails on, taken with it
    size_t resume_at = 0;  // the next member

    DamagedMembers() {
        first.dir("etc").file("etc/a.txt", "first member\n");
        lost.file("lost.bin", noise(5000, 1));
        size_t block = 0;
        std::string member = gzip_member(lost.bytes(), kMade, &block);
        std::string bad = with_bad_block(member, block);
        stream = gzip_member(first.bytes());
        damaged_member_at = stream.size();
        damage_at = damaged_member_at + block + 1;
        stream += bad;
        resume_at = stream.size();
    }
};

// After the damage the stream goes on at the next member; the file the damage
// cut ends at the first header after it, which is taken as aligned though
// the bytes counted before it are not a multiple of 4.
TEST(GzipResume, NextMemberAfterADamagedOne) {
    DamagedMembers d;
    ExpectedArchive after;
    // Counted from the first unpacked byte: the first member, what the damaged
    // one made, then up to 3 bytes to where the writer aligned the header.
    uint64_t cut_at = d.first.bytes().size() + DamagedMembers::kMade;
    after.base = (cut_at + 3) / 4 * 4;
    after.file("b.txt", std::string(8000, 'b')).file("c.txt", "last\n");
    after.archive.trailer();
    std::string stream = d.stream + gzip_member(after.bytes());
    ScratchDir in, out;
    write_file(in / "img", stream);

    ToolResult r = run_tool({in / "img"}, out.path());

    uint64_t lost_data_at = d.first.bytes().size() + 120;
    uint64_t kept = cut_at - lost_data_at;
    EXPECT_EQ(r.out, opening(in / "img") + unpacking_line("gzip", 0) +
                         d.first.lines + file_line("lost.bin", 5000, 9, lost_data_at) + "Note: Data of lost.bin cut at a header at " +
                         at(cut_at) + ", " + std::to_string(kept) + " of 5000 bytes kept \n" +
                         damaged_lines("gzip", d.damage_at) + resumed_line("gzip", d.resume_at, d.resume_at - d.damage_at) +
                         after.lines + dir_line("TRAILER!!!") + end_line("gzip", stream.size(), cut_at + after.bytes().size()) +
                         plain_end(8000, d.first.made + after.made + Made{1, 0, 0, 0}));
    EXPECT_EQ(r.status, 0);
    auto tree = read_tree(out.path());
    EXPECT_EQ(tree["lost.bin"], noise(5000, 1).substr(0, kept));
    EXPECT_EQ(tree["b.txt"], after.tree["b.txt"]);
    EXPECT_EQ(tree["c.txt"], "last\n");
}

// With no member after the damage, the stream ends there and the scan goes
// on over its compressed rest, where a signature is junk unless it starts a
// well-formed header; the plain archive after the stream comes out whole.
TEST(GzipResume, RestOfAStreamWithNoResumeIsJunk) {
    DamagedMembers d;
    std::string stream = d.stream.substr(0, d.damage_at);
    stream += "rest 070701" + std::string(60, '0') + "zz not a header 070702\n";
    stream += std::string((4 - stream.size() % 4) % 4, 'j');
    ExpectedArchive plain;
    plain.base = stream.size();
    plain.dir("after").file("after/x.txt", "plain archive\n");
    plain.archive.trailer();
    ScratchDir in, out;
    write_file(in / "img", stream + plain.bytes());

    ToolResult r = run_tool({in / "img"}, out.path());

    uint64_t made = d.first.bytes().size() + DamagedMembers::kMade;
    uint64_t lost_data_at = d.first.bytes().size() + 120;
    EXPECT_EQ(r.out, opening(in / "img") + unpacking_line("gzip", 0) + d.first.lines +
                         file_line("lost.bin", 5000, 9, lost_data_at) + damaged_lines("gzip", d.damage_at) +
                         end_line("gzip", d.damage_at, made) + skipped_line(stream.size() - d.damage_at, stream.size()) +
                         plain.lines + trailer_end(5000, d.first.made + plain.made + Made{1, 0, 0, stream.size() - d.damage_at}));
    EXPECT_EQ(r.status, 0);
    auto tree = read_tree(out.path());
    EXPECT_EQ(tree, (std::map<std::string, std::string>{{"etc", "<dir>"},
                                                         {"etc/a.txt", "first member\n"},
                                                         {"lost.bin", noise(5000, 1).substr(0, made - lost_data_at)},
                                                         {"after", "<dir>"},
                                                         {"after/x.txt", "plain archive\n"}}));
}

// A 070702 file whose bytes changed after its checksum was written is named,
// in a plain archive as in one that a decoder unpacked without complaint.
class ChecksumSource : public ::testing::TestWithParam<bool> {};

TEST_P(ChecksumSource, FileThatFailsItsChecksumIsNamed) {
    bool packed = GetParam();
    ArchiveBuilder a;
    std::string data = noise(3000, 7);
    a.entry({"good.txt", "sound\n", "070702"}).entry({"bad.bin", data, "070702"});
    a.entry({"empty", "", "070702", nullptr, nullptr, true, 0100644}).entry({"TRAILER!!!", "", "070702"});
    std::string bytes = a.bytes();
    size_t data_at = bytes.find(data);
    bytes[data_at + 1000] = static_cast<char>(bytes[data_at + 1000] ^ 0x20);
    ScratchDir in, out;
    write_file(in / "img", packed ? gzip_member(bytes) : bytes);

    ToolResult r = run_tool({in / "img"}, out.path());

    std::string lines = file_line("good.txt", 6, 9, 120) + file_line("bad.bin", 3000, 8, data_at) +
                        checksum_line("bad.bin") + file_line("empty", 0, 6, data_at + 3000 + 116);
    if (packed)
        EXPECT_EQ(r.out, opening(in / "img") + unpacking_line("gzip", 0) + lines + dir_line("TRAILER!!!") +
                             end_line("gzip", read_file(in / "img").size(), bytes.size()) +
                             plain_end(3000, Made{3, 0, 0, 0}));
    else
        EXPECT_EQ(r.out, opening(in / "img") + lines + trailer_end(3000, Made{3, 0, 0, 0}));
    EXPECT_EQ(read_tree(out.path())["bad.bin"], bytes.substr(data_at, 3000));
}

INSTANTIATE_TEST_SUITE_P(Sources, ChecksumSource, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Gzip" : "Plain"; });

}  // namespace
