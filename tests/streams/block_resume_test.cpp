// Damage inside streams whose blocks decode alone (bzip2, xz): the tool
// resumes at the next block, every file outside the lost block comes out
// whole, and a plain archive after the stream too.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "streams/bzip2_blocks.h"
#include "packers.h"
#include "support/expected_archive.h"
#include "support/stream_lines.h"
#include "support/tool_runner.h"
#include "unpack_harness.h"

using namespace pondrel;
using namespace testing_support;

namespace {

struct FileAt {
    std::string name;
    uint64_t header_at;  // in the unpacked archive
    uint64_t data_at;
    uint64_t size;
};

// An archive of many middle-sized files, as in an initrd, and where each
// file's data lies.
struct ManyFiles {
    ExpectedArchive a;
    std::vector<FileAt> files;
    explicit ManyFiles(size_t count) {
        for (size_t i = 0; i < count; ++i) {
            std::string name = "lib/f" + std::to_string(i) + ".so";
            std::string data = text_lines(60 + i % 7 * 20, static_cast<uint32_t>(i)) +
                               clean_binary(6000 + i % 5 * 1500, static_cast<uint32_t>(i));
            uint64_t header_at = a.bytes().size();
            uint64_t data_at = (header_at + 110 + name.size() + 1 + 3) / 4 * 4;
            a.file(name, data);
            files.push_back({name, header_at, data_at, data.size()});
        }
        a.archive.trailer();
    }
};

// Every magic of a bzip2 stream, by bit.
std::vector<uint64_t> bzip2_magics(const std::string& stream) {
    MagicScanner scan;
    scan.restart(0);
    std::vector<uint64_t> found;
    uint64_t bit = 0;
    bool end = false;
    auto* bytes = reinterpret_cast<const unsigned char*>(stream.data());
    while (scan.next < stream.size())
        if (scan.find(bytes + scan.next, stream.size() - scan.next, bit, end)) found.push_back(bit);
    return found;
}

// The unpacked bytes each block of a level-1 bzip2 stream holds: 100000
// before the first run-length step, so counted by decoding each alone.
std::vector<uint64_t> bzip2_block_starts(const std::string& stream, const std::vector<uint64_t>& at) {
    std::vector<uint64_t> starts{0};
    std::vector<unsigned char> framed, out;
    auto* bytes = reinterpret_cast<const unsigned char*>(stream.data());
    for (size_t i = 0; i + 1 < at.size(); ++i) {
        const unsigned char* from = bytes + at[i] / 8;
        reframe_block(from, at[i] % 8, at[i + 1] - at[i], '1', static_cast<uint32_t>(bits_at(from, at[i] % 8 + 48, 32)),
                      framed);
        decode_framed(framed, out);
        starts.push_back(starts.back() + out.size());
    }
    return starts;
}

TEST(Bzip2Resume, FilesOutsideTheLostBlockAndThePlainArchiveAfterComeOutWhole) {
    ManyFiles main(90);
    std::string stream = bzip2_packed(main.a.bytes(), 1);
    std::vector<uint64_t> at = bzip2_magics(stream);
    ASSERT_GE(at.size(), 7u);
    std::vector<uint64_t> starts = bzip2_block_starts(stream, at);
    const size_t lost = 3;
    stream[(at[lost] + at[lost + 1]) / 16] ^= 0x08;
    Unpacked want = unpack_with_tool(Packing::bzip2, stream, 65536, true);
    ASSERT_EQ(want.resumes.size(), 1u);

    std::string image = stream + std::string((4 - stream.size() % 4) % 4, '\0');
    ExpectedArchive plain;
    plain.base = image.size();
    plain.dir("after").file("after/x.txt", "plain archive after the stream\n");
    plain.archive.trailer();
    image += plain.bytes();
    ScratchDir in, out;
    write_file(in / "img", image);

    ToolResult r = run_tool({in / "img"}, out.path());

    const ResumePoint& p = want.resumes[0];
    EXPECT_EQ(p.resume_at, at[lost + 1] / 8);
    EXPECT_NE(r.out.find(damaged_lines("bzip2", p.failed_at) + resumed_line("bzip2", p.resume_at, p.resume_at - p.failed_at)),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(end_line("bzip2", stream.size(), want.bytes.size())), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(plain.lines), std::string::npos);
    EXPECT_EQ(r.status, 3);
    auto tree = read_tree(out.path());
    // A file the lost block starts in keeps what its size claims, so it may
    // take in the first bytes after the resume, and a header among them.
    uint64_t swallowed = 0;
    for (const FileAt& f : main.files)
        if (f.data_at < starts[lost] && f.data_at + f.size > starts[lost]) swallowed = f.data_at + f.size - starts[lost];
    size_t whole = 0;
    for (const FileAt& f : main.files) {
        bool touched = f.data_at + f.size > starts[lost] && f.header_at < starts[lost + 1] + swallowed;
        if (touched) continue;
        EXPECT_TRUE(tree[f.name] == main.a.tree[f.name]) << f.name;
        ++whole;
    }
    EXPECT_GE(whole, main.files.size() - 20);
    EXPECT_EQ(tree["after/x.txt"], "plain archive after the stream\n");
}

// From a pipe the decoder hands on what it has made before it waits for
// more, so a read may end just where the damage is; the file that runs into
// it still ends there, and the run is the one a regular file gives.
TEST(Bzip2Resume, FromAPipeAsFromAFile) {
    ManyFiles main(90);
    std::string stream = bzip2_packed(main.a.bytes(), 1);
    std::vector<uint64_t> at = bzip2_magics(stream);
    ASSERT_GE(at.size(), 7u);
    for (size_t lost : {2, 4}) stream[(at[lost] + at[lost + 1]) / 16] ^= 0x08;
    ScratchDir in, from_file, from_pipe;
    write_file(in / "img", stream);

    ToolResult file = run_tool({in / "img"}, from_file.path());
    ToolResult pipe = run_tool_fed({"-"}, from_pipe.path(), stream);

    auto after_handle = [](const std::string& out) { return out.substr(out.find("Opened Handle")); };
    auto lines = [&](const std::string& out) { std::string s = after_handle(out); return s.substr(s.find('\n')); };
    EXPECT_EQ(lines(pipe.out), lines(file.out));
    EXPECT_EQ(pipe.status, file.status);
    EXPECT_TRUE(read_tree(from_pipe.path()) == read_tree(from_file.path()));
}

// xz from its block headers knows how many bytes the damage took: NULs
// stand in for them, every entry after stays where it was, and a file the
// damage reaches into holds NULs just there.
TEST(XzResume, LostBytesStandInSoEverythingAfterStaysInPlace) {
    ManyFiles main(90);
    const uint64_t block = 100000;
    const size_t lost = 3;
    std::string stream = xz_blocks(main.a.bytes(), block);
    std::vector<uint64_t> at = xz_block_offsets(stream);
    ASSERT_GE(at.size(), lost + 2);
    stream[(at[lost] + at[lost + 1]) / 2] ^= 0x20;
    Unpacked want = unpack_with_tool(Packing::xz, stream, 65536, true);
    ASSERT_EQ(want.resumes.size(), 1u);
    const ResumePoint& p = want.resumes[0];
    ASSERT_TRUE(p.lost_known);
    EXPECT_EQ(p.resume_at, at[lost + 1]);
    const uint64_t lost_from = (lost + 1) * block - p.lost, lost_to = (lost + 1) * block;
    ScratchDir in, out;
    write_file(in / "img", stream);

    ToolResult r = run_tool({in / "img"}, out.path());

    EXPECT_NE(r.out.find(damaged_lines("xz", p.failed_at)), std::string::npos);
    EXPECT_NE(r.out.find(resumed_line("xz", p.resume_at, p.resume_at - p.failed_at)), std::string::npos);
    EXPECT_NE(r.out.find(end_line("xz", stream.size(), main.a.bytes().size())), std::string::npos);
    EXPECT_EQ(r.status, 3);
    auto tree = read_tree(out.path());
    size_t whole = 0, with_nuls = 0, named = 0;
    for (const FileAt& f : main.files) {
        uint64_t end = f.data_at + f.size;
        // Only the damaged block's files depend on the check that failed.
        bool in_failed_block = f.size > 0 && end > lost * block && f.data_at < lost_from;
        EXPECT_EQ(r.out.find(unchecked_line(f.name, "xz")) != std::string::npos, in_failed_block) << f.name;
        named += in_failed_block;
        if (end <= lost * block || f.header_at >= lost_to) {
            EXPECT_TRUE(tree[f.name] == main.a.tree[f.name]) << f.name;
            ++whole;
        } else if (f.data_at < lost_to && end > lost_from && f.header_at + 200 < lost_from) {
            // Its header came before the damage: the lost part of its data is NUL.
            std::string want_data = main.a.tree[f.name];
            uint64_t from = std::max(lost_from, f.data_at) - f.data_at, to = std::min(lost_to, end) - f.data_at;
            want_data.replace(from, to - from, to - from, '\0');
            EXPECT_TRUE(tree[f.name].substr(from) == want_data.substr(from)) << f.name;
            EXPECT_NE(r.out.find(lost_line(f.name, to - from)), std::string::npos) << f.name;
            ++with_nuls;
        }
    }
    EXPECT_GE(whole, main.files.size() - 12);
    EXPECT_GE(with_nuls, 1u);
    EXPECT_GE(named, 2u);
}
// A trial keeps every outer byte until the stream is taken, so only the
// first few blocks are read during it; the rest, read after, are checked
// against the index once each, and the image comes out whole.
TEST(XzBlocks, ImageLongerThanWhatATrialReadsComesOutWhole) {
    ExpectedArchive a;
    for (int i = 0; i < 12; ++i) a.file("big" + std::to_string(i) + ".bin", clean_binary(1 << 20, 100 + i));
    a.archive.trailer();
    std::string stream = xz_blocks(a.bytes(), 3 << 20);  // the third block starts past 6 MiB
    ASSERT_GT(stream.size(), 12u << 20);
    ScratchDir in, out;
    write_file(in / "img", stream);

    ToolResult r = run_tool({in / "img"}, out.path());

    EXPECT_EQ(r.out.find("damaged"), std::string::npos);
    EXPECT_NE(r.out.find(end_line("xz", stream.size(), a.bytes().size())), std::string::npos);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(read_tree(out.path()) == a.tree);
}

}  // namespace
