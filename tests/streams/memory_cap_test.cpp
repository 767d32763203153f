// Streams whose decoder would need more memory than the cap are named with
// what they need and passed over; what the formats' own tools write at their
// highest levels stays within the cap.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

#include "support/expected_archive.h"
#include "support/packed_streams.h"
#include "support/tool_runner.h"

using namespace testing_support;

namespace {

// A zstd frame with a window of 2^window_log bytes whose one raw block holds
// `bytes` (at most 128 KiB): the window is what the header says, whatever
// the size of the data.
std::string zstd_frame(int window_log, const std::string& bytes) {
    std::string f("\x28\xb5\x2f\xfd\x00", 5);
    f += static_cast<char>((window_log - 10) << 3);
    uint32_t block = static_cast<uint32_t>(bytes.size()) << 3 | 1;  // raw, last
    for (int i = 0; i < 3; ++i) f += static_cast<char>(block >> (8 * i) & 0xff);
    return f + bytes;
}

ExpectedArchive inner_archive() {
    ExpectedArchive a;
    a.dir("etc").file("etc/inner.txt", "inside the stream\n");
    a.archive.trailer();
    return a;
}

// A plain archive after the stream, at the next multiple of 4.
ExpectedArchive archive_after(uint64_t stream_size) {
    ExpectedArchive a;
    a.base = (stream_size + 3) / 4 * 4;
    a.file("after.txt", "after the stream\n");
    a.archive.trailer();
    return a;
}

std::string cap_note(const char* name, unsigned needs_mib) {
    return "Note: " + std::string(name) + " data at " + at(0) + " needs " + std::to_string(needs_mib) +
           " MiB, more than 256 MiB, passed over\n";
}

struct CapCase {
    const char* label;
    const char* name;
    const char* command;  // null: a zstd frame made here
    int window_log;
    unsigned needs_mib;   // 0: within the cap
};

void PrintTo(const CapCase& c, std::ostream* os) { *os << c.label; }

class OverTheCap : public ::testing::TestWithParam<CapCase> {};

TEST_P(OverTheCap, StreamIsNamedAndPassedOverOrUnpacked) {
    const CapCase& c = GetParam();
    if (c.command && !have_tool(c.command)) GTEST_SKIP() << c.command << " is not installed";
    ExpectedArchive inner = inner_archive();
    Packer packer{c.name, c.label, c.command};
    std::string stream = c.command ? packed(packer, inner.bytes()) : zstd_frame(c.window_log, inner.bytes());
    ExpectedArchive after = archive_after(stream.size());
    std::string padding(after.base - stream.size(), '\0');
    ScratchDir in, out;
    write_file(in / "img", stream + padding + after.bytes());

    ToolResult r = run_tool({in / "img"}, out.path());

    std::string lines = c.needs_mib > 0 ? cap_note(c.name, c.needs_mib)
                                        : unpacking_line(c.name, 0) + inner.lines + kTrailerLine +
                                              end_line(c.name, stream.size(), inner.bytes().size());
    Made made = after.made + (c.needs_mib > 0 ? Made{} : inner.made);
    uint64_t largest = c.needs_mib > 0 ? after.largest : std::max(after.largest, inner.largest);
    EXPECT_EQ(r.out, opening(in / "img") + lines + after.lines + trailer_end(largest, made));
    // A stream left out may have held anything: the run is no whole one.
    EXPECT_EQ(r.status, c.needs_mib > 0 ? 3 : 0);
    std::map<std::string, std::string> tree = after.tree;
    if (c.needs_mib == 0) tree.insert(inner.tree.begin(), inner.tree.end());
    EXPECT_EQ(read_tree(out.path()), tree);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, OverTheCap,
    ::testing::Values(CapCase{"xz_dictionary_256MiB", "xz", "xz --lzma2=dict=256MiB -c", 0, 257},
                      CapCase{"zstd_window_log_28", "zstd", nullptr, 28, 257},
                      CapCase{"zstd_window_log_31", "zstd", nullptr, 31, 2049},
                      CapCase{"xz_9e", "xz", "xz -9e -c", 0, 0},
                      CapCase{"lzma_9", "lzma", "xz --format=lzma -9 -c", 0, 0},
                      CapCase{"zstd_window_log_27", "zstd", nullptr, 27, 0}),
    [](const auto& info) { return std::string(info.param.label); });

// The end of a .lzma stream is only found by unpacking it, so its bytes are
// scanned as junk after the note, and the archive after them still comes out.
TEST(OverTheCap, LzmaPastTheCapIsScannedOn) {
    const char* command = "xz --format=lzma --lzma1=dict=512MiB -c";
    if (!have_tool(command)) GTEST_SKIP() << "xz is not installed";
    ExpectedArchive inner = inner_archive();
    std::string stream = packed(Packer{"lzma", "lzma", command}, inner.bytes());
    ExpectedArchive after = archive_after(stream.size());
    ScratchDir in, out;
    write_file(in / "img", stream + std::string(after.base - stream.size(), 'J') + after.bytes());

    ToolResult r = run_tool({in / "img"}, out.path());

    EXPECT_EQ(r.out, opening(in / "img") + cap_note("lzma", 513) + skipped_line(after.base, after.base) +
                         after.lines + trailer_end(after.largest, after.made + Made{0, 0, 0, after.base}));
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(read_tree(out.path()), after.tree);
}

// A .lzma header may give its dictionary as all ones, which decoders read:
// it is a stream, named with what it needs, and unpacked under a cap that
// allows that much.
TEST(OverTheCap, LzmaWithTheLargestDictionaryIsAStream) {
    const char* command = "xz --format=lzma -c";
    if (!have_tool(command)) GTEST_SKIP() << "xz is not installed";
    ExpectedArchive inner = inner_archive();
    std::string stream = packed(Packer{"lzma", "lzma", command}, inner.bytes());
    stream.replace(1, 4, "\xff\xff\xff\xff");
    ScratchDir in, out, out_allowed;
    write_file(in / "img", stream);

    ToolResult capped = run_tool({in / "img"}, out.path());
    ToolResult allowed = run_tool({"--max-memory", "5000", in / "img"}, out_allowed.path());

    EXPECT_NE(capped.out.find(cap_note("lzma", 4097)), std::string::npos) << capped.out;
    EXPECT_NE(capped.status, 0);
    EXPECT_TRUE(read_tree(out.path()).empty());
    EXPECT_NE(allowed.out.find(unpacking_line("lzma", 0) + inner.lines), std::string::npos) << allowed.out;
    EXPECT_EQ(allowed.status, 0) << allowed.out;
    EXPECT_EQ(read_tree(out_allowed.path()), inner.tree);
}

}  // namespace
