// Inside a stream nothing past the window is seen: the data of an entry
// whose header is not well-formed and claims more than the window shows is
// watched as it is copied, and ends at the first header in it that checks
// out; a sound header's data, archives inside it included, comes as claimed.
#include <gtest/gtest.h>

#include <string>

#include "support/archive_builder.h"
#include "support/expected_archive.h"
#include "support/packed_streams.h"
#include "support/stream_lines.h"
#include "support/tool_runner.h"

using namespace testing_support;

namespace {

constexpr uint32_t kClaimed = 0x03F0359A;  // 66 MB: far past the window and the stream
constexpr const char* kClaimedField = "03F0359A";

std::string cut_note(const std::string& name, uint64_t abs, uint64_t kept) {
    return "Note: Data of " + name + " cut at a header at " + at(abs) + ", " + std::to_string(kept) + " of " +
           std::to_string(kClaimed) + " bytes kept \n";
}

std::string name_size_note(const std::string& name) {
    return "Note: Damaged name size of " + name + " taken as " + std::to_string(name.size() + 1) + " \n";
}

// A header (well-formed, its entry's next header nowhere) and a lone
// signature: neither checks out, so both stay the watched entry's data.
std::string decoys() {
    EntryFields decoy{"decoy", "0123456789"};
    return header(decoy) + "decoy" + std::string(1, '\0') + "0123456789" + noise(3000, 7) + "070701zz" +
           noise(997, 8);
}

// a.txt, then `bogus` (a directory or a file) whose name size is damaged and
// whose size reaches far past the stream, its real data, then the entries
// the damage had hidden; with `big_after` the first of them runs past the
// window, so only its own header is seen before it is taken.
struct Hidden {
    bool as_dir;
    ExpectedArchive first, after;
    std::string data = noise(36000, 3) + decoys() + noise(4000, 4);
    uint64_t data_at = 0;
    std::string bytes;

    explicit Hidden(bool dir, bool big_after = false) : as_dir(dir) {
        first.file("a.txt", "first\n");
        EntryFields bogus{"bogus", data};
        bogus.mode = as_dir ? 040755 : 0100644;
        bogus.filesize_field = kClaimedField;
        bogus.namesize_field = "0000006A";
        ArchiveBuilder b;
        b.entry(bogus);
        data_at = first.bytes().size() + 116;
        after.base = first.bytes().size() + b.size();
        after.file("after.txt", big_after ? noise(70000, 6) : "after\n").dir("d").file("d/last.bin", noise(5000, 5));
        after.archive.trailer();
        bytes = first.bytes() + b.bytes() + after.bytes();
    }

    std::string entry_lines() const {
        std::string bogus_line = as_dir ? dir_line("bogus") : file_line("bogus", kClaimed, 0x6A, data_at);
        return first.lines + name_size_note("bogus") + bogus_line + cut_note("bogus", after.base, data.size()) +
               after.lines + kTrailerLine;
    }
};

struct WatchedCase {
    const char* title;
    Packer packer;
    bool as_dir;
    bool big_after;
};

void PrintTo(const WatchedCase& c, std::ostream* os) { *os << c.title; }

class Watched : public ::testing::TestWithParam<WatchedCase> {};

// The cut comes where the first sound header stands, on every thread count;
// a file keeps exactly its real data and a directory's is passed over.
TEST_P(Watched, CutAtTheFirstHeaderThatChecksOut) {
    const WatchedCase& c = GetParam();
    if (!have_tool(c.packer.command)) GTEST_SKIP() << c.packer.command << " is not installed";
    Hidden h(c.as_dir, c.big_after);
    std::string stream = packed(c.packer, h.bytes);
    ScratchDir in;
    write_file(in / "img", stream);

    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        ScratchDir out;
        ToolResult r = run_tool({"--threads", std::to_string(threads), in / "img"}, out.path());

        Made made = h.first.made + h.after.made + Made{c.as_dir ? 0ul : 1ul, c.as_dir ? 1ul : 0ul, 0, 0};
        EXPECT_EQ(r.out, opening(in / "img") + unpacking_line(c.packer.name, 0) + h.entry_lines() +
                             end_line(c.packer.name, stream.size(), h.bytes.size()) + plain_end(kClaimed, made));
        EXPECT_EQ(r.status, 0);
        auto tree = read_tree(out.path());
        auto want = h.first.tree;
        for (const auto& [name, bytes] : h.after.tree) want[name] = bytes;
        want["bogus"] = c.as_dir ? "<dir>" : h.data;
        EXPECT_TRUE(tree == want);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, Watched,
                         ::testing::Values(WatchedCase{"GzipDirectory", {"gzip", "gzip", "gzip -n -c"}, true, false},
                                           WatchedCase{"GzipFile", {"gzip", "gzip", "gzip -n -c"}, false, false},
                                           WatchedCase{"GzipBigFileAfter", {"gzip", "gzip", "gzip -n -c"}, false, true},
                                           WatchedCase{"ZstdFile", {"zstd", "zstd", "zstd -q -c"}, false, false}),
                         [](const ::testing::TestParamInfo<WatchedCase>& info) { return info.param.title; });

// The same bytes as a plain source: the reach past the window confirms the
// same cut by the chain that ends at the trailer, a directory's data too.
TEST(Watched, PlainSourceCutsWhereTheStreamDoes) {
    for (bool as_dir : {true, false}) {
        SCOPED_TRACE(as_dir);
        Hidden h(as_dir);
        ArchiveBuilder padded;
        padded.raw(h.bytes).pad_to(512);
        ScratchDir in, out;
        write_file(in / "in.cpio", padded.bytes());

        ToolResult r = run_tool({in / "in.cpio"}, out.path());

        Made made = h.first.made + h.after.made + Made{as_dir ? 0ul : 1ul, as_dir ? 1ul : 0ul, 0, 0};
        EXPECT_EQ(r.out, opening(in / "in.cpio") + h.entry_lines() + kTrailerNotes + plain_end(kClaimed, made));
        auto tree = read_tree(out.path());
        EXPECT_EQ(tree["bogus"], as_dir ? "<dir>" : h.data);
        EXPECT_EQ(tree["d/last.bin"], noise(5000, 5));
    }
}

// After a resume, a header's bytes are vouched for by no check until the
// member's own: a sound header there whose size runs past its data into
// entries that check out is cut at the first of them. The same member after
// an intact one is taken at its word, and swallows them.
TEST(Watched, SoundHeaderAfterAResumeIsWatched) {
    Packer gzip{"gzip", "gzip", "gzip -n -c"};
    if (!have_tool(gzip.command)) GTEST_SKIP() << "gzip is not installed";
    ExpectedArchive first;
    first.file("a.txt", "first member\n");
    ArchiveBuilder gone;
    gone.file("gone.bin", noise(20000, 21));
    std::string liar_data = noise(40000, 22);
    EntryFields liar{"liar.bin", liar_data};
    liar.filesize_field = "000493E0";  // 300000
    ArchiveBuilder last;
    last.entry(liar).file("c.bin", noise(150000, 23)).trailer();
    std::string broken = packed(gzip, gone.bytes());
    broken.replace(broken.size() / 2, 16, std::string(16, '\xff'));
    std::string head = packed(gzip, first.bytes());

    for (bool damaged : {true, false}) {
        SCOPED_TRACE(damaged);
        std::string stream = head + (damaged ? broken : packed(gzip, gone.bytes())) + packed(gzip, last.bytes());
        ScratchDir in;
        write_file(in / "img", stream);
        ScratchDir one, four;
        ToolResult r1 = run_tool({"--threads", "1", in / "img"}, one.path());
        ToolResult r4 = run_tool({"--threads", "4", in / "img"}, four.path());

        EXPECT_EQ(r1.out, r4.out);
        auto tree = read_tree(one.path());
        EXPECT_TRUE(tree == read_tree(four.path()));
        bool cut = r1.out.find(" cut at a header at abs ") != std::string::npos;
        EXPECT_EQ(cut, damaged) << r1.out;
        if (damaged) {
            EXPECT_NE(r1.out.find("Note: Data of liar.bin cut at a header at abs "), std::string::npos) << r1.out;
            EXPECT_NE(r1.out.find(", 40000 of 300000 bytes kept \n"), std::string::npos) << r1.out;
            EXPECT_EQ(tree["liar.bin"], liar_data);
            EXPECT_EQ(tree["c.bin"], noise(150000, 23));
        } else {
            EXPECT_EQ(tree["gone.bin"], noise(20000, 21));
            EXPECT_EQ(tree.count("c.bin"), 0u);
            EXPECT_EQ(tree["liar.bin"].substr(0, liar_data.size()), liar_data);
        }
    }
}

// A sound header is taken at its word even inside a stream: a file holding
// an archive of its own, longer than the window, is written whole and none
// of the entries inside it is made.
TEST(Watched, SoundHeaderKeepsAnArchiveInsideItsData) {
    Packer gzip{"gzip", "gzip", "gzip -n -c"};
    if (!have_tool(gzip.command)) GTEST_SKIP() << "gzip is not installed";
    ArchiveBuilder inner;
    inner.file("inner/one", noise(20000, 11)).file("inner/two", noise(20000, 12)).trailer();
    ExpectedArchive e;
    e.file("image.cpio", inner.bytes()).file("z.txt", "end\n");
    e.archive.trailer();
    std::string stream = packed(gzip, e.bytes());
    ScratchDir in, out;
    write_file(in / "img", stream);

    ToolResult r = run_tool({in / "img"}, out.path());

    EXPECT_EQ(r.out, opening(in / "img") + unpacking_line("gzip", 0) + e.lines + kTrailerLine +
                         end_line("gzip", stream.size(), e.bytes().size()) + plain_end(e.largest, e.made));
    EXPECT_TRUE(read_tree(out.path()) == e.tree);
}

}  // namespace
