// A gzip magic at the start or after a trailer that starts no stream: what
// its decoder took before failing is read again from the byte after the
// magic, so the entries after it are all made.
#include <gtest/gtest.h>

#include <string>

#include "support/expected_archive.h"
#include "support/packed_streams.h"
#include "support/tool_runner.h"

using namespace testing_support;

namespace {

// The magic and 15 bytes that inflate takes for a fixed-code block, decoding
// the archive after them as more of it until it fails.
const std::string kFalseGzip("\x1f\x8b\x08\x00\xa1\x5e\xf6\xf1\x5a\x1d\x0a\x0b\xb7\xce\x09\xd6\xbb\xc0", 18);

std::string adjusted(int times) {
    std::string lines;
    for (int i = 0; i < times; ++i)
        lines += "Note: Absolute file postion pointer was ajusted. Source file is really broken!\n";
    return lines;
}

ExpectedArchive three_files(uint64_t base) {
    ExpectedArchive a;
    a.base = base;
    for (int i = 0; i < 3; ++i) a.file("file" + std::to_string(i) + ".txt", std::string(20, char('x' + i)));
    a.archive.trailer();
    return a;
}

// At the start of the source, read from a file and from a pipe.
TEST(FalseGzipMagic, AtTheStartTakesNoEntry) {
    // The header's offset counts from where the tool takes the archive to
    // start: 18 bytes of junk, then 2 units of adjustment to the next 4.
    ExpectedArchive a = three_files(20);
    std::string bytes = kFalseGzip + a.bytes();
    for (bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "pipe" : "file");
        if (pipe && windows_mode()) continue;
        ScratchDir in, out;
        write_file(in / "img", bytes);

        ToolResult r = pipe ? run_tool_fed({"/dev/stdin"}, out.path(), bytes) : run_tool({in / "img"}, out.path());

        std::string source = pipe ? "/dev/stdin" : in / "img";
        EXPECT_EQ(r.out, opening(source) + skipped_line(18, 18) + adjusted(2) + a.lines +
                             trailer_end(a.largest, a.made + Made{0, 0, 0, 18}));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_tree(out.path()), a.tree);
    }
}

// Right after a trailer, where a stream holding no archive is passed over.
TEST(FalseGzipMagic, AfterATrailerTakesNoEntry) {
    ExpectedArchive first;
    first.file("first.txt", "first\n");
    first.archive.trailer();
    uint64_t junk_at = first.bytes().size();
    ExpectedArchive second = three_files(junk_at + 20);
    ScratchDir in, out;
    write_file(in / "img", first.bytes() + kFalseGzip + second.bytes());

    ToolResult r = run_tool({in / "img"}, out.path());

    EXPECT_EQ(r.out, opening(in / "img") + first.lines + kTrailerLine + skipped_line(18, junk_at + 18) + adjusted(2) +
                         second.lines + trailer_end(second.largest, first.made + second.made + Made{0, 0, 0, 18}));
    EXPECT_EQ(r.status, 0);
    std::map<std::string, std::string> tree = first.tree;
    tree.insert(second.tree.begin(), second.tree.end());
    EXPECT_EQ(read_tree(out.path()), tree);
}

// Stored blocks that take 18 MiB before the damage, more than is kept: a
// file is read again from the byte after the magic at its offset.
TEST(FalseGzipMagic, PastWhatIsKeptAFileIsReadAgain) {
    if (windows_mode()) GTEST_SKIP() << "the Windows build keeps no file offsets to go back to";
    std::string blocks;
    auto stored = [&blocks](const std::string& payload) {
        uint16_t n = static_cast<uint16_t>(payload.size());
        blocks += std::string("\x00", 1) + char(n & 0xff) + char(n >> 8) + char(~n & 0xff) + char((~n >> 8) & 0xff);
        blocks += payload;
    };
    stored(std::string(60000, 'F'));  // no signature first: passed over, not opened
    ExpectedArchive inside = three_files(0);
    stored(inside.bytes());
    while (blocks.size() < (18u << 20)) stored(std::string(65535, 'G'));
    blocks += '\x07';  // a block of the type that does not exist
    std::string header("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    uint64_t inner_at = header.size() + 5 + 60000 + 5;
    ExpectedArchive expected = three_files(inner_at);
    ScratchDir in, out;
    write_file(in / "img", header + blocks);

    ToolResult r = run_tool({in / "img"}, out.path(), 300);

    EXPECT_EQ(r.status, 0) << r.out.substr(0, 2000);
    EXPECT_NE(r.out.find(skipped_line(inner_at, inner_at) + expected.lines), std::string::npos)
        << r.out.substr(0, 2000);
    EXPECT_EQ(read_tree(out.path()), expected.tree);
}

}  // namespace
