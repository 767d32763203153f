// Long stretches of junk in quiet runs: one warning block a stretch, and at
// its end one note for the bytes the blocks left unsaid.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/archive_builder.h"
#include "support/case_names.h"
#include "support/expected_archive.h"
#include "support/expected_lines.h"
#include "support/packed_streams.h"
#include "support/stream_lines.h"
#include "support/tool_runner.h"

using namespace testing_support;

namespace {

const Packer kGzip{"gzip", "gzip", "gzip -9 -n -c"};
const Packer kZstd{"zstd", "zstd", "zstd -19 -q -c"};

std::string blocks(size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += kNoSignature;
    return out;
}

std::string more_line(unsigned long long n) {
    return "Note: " + std::to_string(n) + " more bytes without a signature \n";
}

struct SizeCase {
    size_t junk;
    size_t blocks;            // printed without -q
    unsigned long long more;  // the note's count with -q; 0: no note
};

std::string case_name(const SizeCase& c) { return std::to_string(c.junk) + "Bytes"; }
void PrintTo(const SizeCase& c, std::ostream* os) { *os << case_name(c); }

class QuietJunkSizes : public ::testing::TestWithParam<SizeCase> {};

// The first block stands for 100001 positions; the note counts the rest of
// the stretch, and only comes when a second block would have.
TEST_P(QuietJunkSizes, OneBlockThenTheRestCounted) {
    const SizeCase& c = GetParam();
    ExpectedArchive e;
    e.base = (c.junk + 3) / 4 * 4;
    e.dir("d").file("d/a.txt", "0123456789");
    e.archive.trailer();
    ScratchDir in, out, quiet_out;
    write_file(in / "in.cpio", noise(c.junk, 7) + e.bytes());

    ToolResult loud = run_tool({in / "in.cpio"}, out.path());
    ToolResult quiet = run_tool({"-q", in / "in.cpio"}, quiet_out.path());

    EXPECT_EQ(count_of(loud.out, kNoSignature), c.blocks);
    std::string note = c.more > 0 ? more_line(c.more) : "";
    EXPECT_EQ(quiet.out, blocks(c.blocks > 0 ? 1 : 0) + note + summary_line(e.made + Made{0, 0, 0, c.junk}));
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(read_tree(quiet_out.path()), e.tree);
}

INSTANTIATE_TEST_SUITE_P(Stretches, QuietJunkSizes,
                         ::testing::Values(SizeCase{100000, 0, 0}, SizeCase{100001, 1, 0}, SizeCase{200001, 1, 0},
                                           SizeCase{200002, 2, 100001}, SizeCase{350000, 3, 249999}),
                         ByCaseName());

// A source and what a run prints for it: after the opening without -q, all
// of it with -q.
struct Layout {
    std::string source;
    std::string lines;
    std::string quiet_lines;
    int status = 0;
    std::map<std::string, std::string> tree;
};

std::map<std::string, std::string> merged(std::map<std::string, std::string> a,
                                          const std::map<std::string, std::string>& b) {
    a.insert(b.begin(), b.end());
    return a;
}

ExpectedArchive first_part() {
    ExpectedArchive e;
    e.dir("d").file("d/a.txt", "0123456789");
    return e;
}

ExpectedArchive part_at(uint64_t base, const std::string& name, size_t size) {
    ExpectedArchive e;
    e.base = base;
    e.file(name, binary_data(size, static_cast<uint32_t>(size)));
    return e;
}

Layout between_entries() {
    ExpectedArchive a = first_part();
    uint64_t b_at = a.bytes().size() + 350000;
    ExpectedArchive b = part_at(b_at, "b", 70000);
    b.archive.trailer().pad_to(512);
    Made made = a.made + b.made + Made{0, 0, 0, 350000};
    return {a.bytes() + noise(350000, 1) + b.bytes(),
            a.lines + blocks(3) + skipped_line(350000, b_at) + b.lines + trailer_end(70000, made),
            kNoSignature + more_line(249999) + summary_line(made),
            0,
            merged(a.tree, b.tree)};
}

// After a trailer with more than 1000 bytes behind it the scan goes on, and
// the end of the source ends the stretch: 3 x 100001 bytes, a third block due.
Layout at_the_end() {
    ExpectedArchive a = first_part();
    a.archive.trailer();
    uint64_t end = a.bytes().size() + 300003;
    Made made = a.made + Made{0, 0, 0, 300003};
    return {a.bytes() + noise(300003, 2),
            a.lines + kTrailerLine + blocks(3) + skipped_line(300003, end) + plain_end(10, made),
            kNoSignature + more_line(200002) + summary_line(made),
            0,
            a.tree};
}

// Each stretch gets its block and its note, counted from its own start.
Layout two_stretches() {
    ExpectedArchive a = first_part();
    uint64_t b_at = a.bytes().size() + 350000;
    ExpectedArchive b = part_at(b_at, "b", 3000);
    uint64_t c_at = b_at + b.bytes().size() + 220000;
    ExpectedArchive c = part_at(c_at, "c", 5000);
    c.archive.trailer();
    Made made = a.made + b.made + c.made + Made{0, 0, 0, 570000};
    return {a.bytes() + noise(350000, 3) + b.bytes() + noise(220000, 4) + c.bytes(),
            a.lines + blocks(3) + skipped_line(350000, b_at) + b.lines + blocks(2) + skipped_line(220000, c_at) +
                c.lines + trailer_end(5000, made),
            kNoSignature + more_line(249999) + kNoSignature + more_line(119999) + summary_line(made),
            0,
            merged(merged(a.tree, b.tree), c.tree)};
}

// Junk unpacked from a stream counts as junk in a plain archive does; the
// trailer inside is not at the source's end, so no trailer notes.
Layout inside_gzip() {
    Layout plain = between_entries();
    std::string stream = packed(kGzip, plain.source);
    ExpectedArchive a = first_part();
    uint64_t b_at = a.bytes().size() + 350000;
    ExpectedArchive b = part_at(b_at, "b", 70000);
    Made made = a.made + b.made + Made{0, 0, 0, 350000};
    return {stream,
            unpacking_line("gzip", 0) + a.lines + blocks(3) + skipped_line(350000, b_at) + b.lines + kTrailerLine +
                end_line("gzip", stream.size(), plain.source.size()) + plain_end(70000, made),
            kNoSignature + more_line(249999) + summary_line(made),
            0,
            plain.tree};
}

// A stream that ends in junk ends that stretch; the junk after it in the
// source is a stretch of its own.
Layout zstd_ending_in_junk() {
    ExpectedArchive a = first_part();
    std::string unpacked = a.bytes() + noise(250000, 5);
    std::string stream = packed(kZstd, unpacked);
    uint64_t end = stream.size() + 210000;
    Made made = a.made + Made{0, 0, 0, 460000};
    return {stream + noise(210000, 6),
            unpacking_line("zstd", 0) + a.lines + blocks(2) + skipped_line(250000, unpacked.size()) +
                end_line("zstd", stream.size(), unpacked.size()) + blocks(2) + skipped_line(210000, end) +
                plain_end(10, made),
            kNoSignature + more_line(149999) + kNoSignature + more_line(109999) + summary_line(made),
            0,
            a.tree};
}

struct LayoutCase {
    const char* label;
    Layout (*build)();
    const char* needs;  // the command of a compressor the case runs, or null
};

std::string case_name(const LayoutCase& c) { return c.label; }
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.label; }

class QuietJunkLayouts : public ::testing::TestWithParam<LayoutCase> {};

// Without -q every block is printed as always; with it one a stretch, and
// on every thread count the same lines.
TEST_P(QuietJunkLayouts, SameTreeFewerBlocksOnEveryThreadCount) {
    const LayoutCase& c = GetParam();
    if (c.needs && !have_tool(c.needs)) GTEST_SKIP() << c.needs << " is not installed";
    Layout l = c.build();
    ScratchDir in;
    write_file(in / "img", l.source);

    for (const char* threads : {"1", "4"}) {
        ScratchDir out, quiet_out;
        ToolResult loud = run_tool({"--threads", threads, in / "img"}, out.path());
        ToolResult quiet = run_tool({"-q", "--threads", threads, in / "img"}, quiet_out.path());

        EXPECT_EQ(loud.out, opening(in / "img") + l.lines) << "--threads " << threads;
        EXPECT_EQ(quiet.out, l.quiet_lines) << "--threads " << threads;
        EXPECT_EQ(loud.status, l.status);
        EXPECT_EQ(quiet.status, l.status);
        EXPECT_EQ(read_tree(out.path()), l.tree);
        EXPECT_EQ(read_tree(quiet_out.path()), l.tree);
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, QuietJunkLayouts,
                         ::testing::Values(LayoutCase{"BetweenEntries", between_entries, nullptr},
                                           LayoutCase{"AtTheEnd", at_the_end, nullptr},
                                           LayoutCase{"TwoStretches", two_stretches, nullptr},
                                           LayoutCase{"InsideGzip", inside_gzip, "gzip -c"},
                                           LayoutCase{"ZstdEndingInJunk", zstd_ending_in_junk, "zstd -c"}),
                         ByCaseName());

}  // namespace
