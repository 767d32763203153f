// Damage inside streams whose blocks decode alone (bzip2, xz): the tool
// resumes at the next block, every file outside the lost block comes out
// whole, and a plain archive after the stream too.
#include <bzlib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "streams/bzip2_blocks.h"
#include "support/damage.h"
#include "support/expected_archive.h"
#include "support/stream_lines.h"
#include "support/tool_runner.h"
#include "unpack_harness.h"

using namespace pondrel;
using namespace testing_support;

namespace {

struct FileAt {
    std::string name;
    uint64_t data_at;  // in the unpacked archive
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
            uint64_t data_at = (a.bytes().size() + 110 + name.size() + 1 + 3) / 4 * 4;
            a.file(name, data);
            files.push_back({name, data_at, data.size()});
        }
        a.archive.trailer();
    }
};

std::string bzip2_level1(const std::string& plain) {
    std::vector<char> out(plain.size() + plain.size() / 50 + 1024);
    auto n = static_cast<unsigned>(out.size());
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &n, const_cast<char*>(plain.data()),
                                       static_cast<unsigned>(plain.size()), 1, 0, 0),
              BZ_OK);
    return std::string(out.data(), n);
}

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
    std::string stream = bzip2_level1(main.a.bytes());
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
    EXPECT_EQ(r.status, 0);
    auto tree = read_tree(out.path());
    // A file the lost block starts in keeps what its size claims, so it may
    // take in the first bytes after the resume, and a header among them.
    uint64_t swallowed = 0;
    for (const FileAt& f : main.files)
        if (f.data_at < starts[lost] && f.data_at + f.size > starts[lost]) swallowed = f.data_at + f.size - starts[lost];
    size_t whole = 0;
    for (const FileAt& f : main.files) {
        uint64_t head = f.data_at - 124;
        bool touched = f.data_at + f.size > starts[lost] && head < starts[lost + 1] + swallowed;
        if (touched) continue;
        EXPECT_TRUE(tree[f.name] == main.a.tree[f.name]) << f.name;
        ++whole;
    }
    EXPECT_GE(whole, main.files.size() - 20);
    EXPECT_EQ(tree["after/x.txt"], "plain archive after the stream\n");
}

}  // namespace
