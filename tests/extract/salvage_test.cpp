// --salvage: the stretches the scan passes over come out as files beneath
// lost+found, named by where they start; without it nothing changes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <map>
#include <string>

#include "support/archive_builder.h"
#include "support/expected_archive.h"
#include "support/stream_lines.h"
#include "support/tool_runner.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

std::string kept_line(uint64_t n, uint64_t at, const std::string& name) {
    return "Note: " + std::to_string(n) + " bytes at " + testing_support::at(at) + " kept as " + name + " \n";
}

std::string with_kept_summary(std::string end, unsigned long stretches, uint64_t bytes) {
    std::string line = "Note: Kept " + std::to_string(stretches) + " stretches, " + std::to_string(bytes) +
                       " bytes, in lost+found \n";
    return end.insert(end.find("Note: Made "), line);
}

// Three files and a trailer, the second's 110 header bytes made NUL: the
// scan passes over them, its name and its data up to the third's header.
struct ZeroedHeader {
    ArchiveBuilder a;
    std::string data = binary_data(3000, 5);
    uint64_t lost_at = 0, next_at = 0;
    std::string bytes;

    ZeroedHeader() {
        a.file("a.txt", "first\n").file("b.bin", data).file("c.txt", "third\n").trailer();
        bytes = a.bytes();
        lost_at = bytes.find("070701", 1);
        next_at = bytes.find("070701", lost_at + 110 + data.size());
        bytes.replace(lost_at, 110, std::string(110, '\0'));
    }
    std::string stretch() const { return bytes.substr(lost_at, next_at - lost_at); }
};

// The same archive and its lines with and without --salvage: the only
// difference is the kept note after the skipped one, the summary's line and
// the file beneath lost+found.
TEST(Salvage, ZeroedHeaderDataIsKeptByItsOffset) {
    ZeroedHeader z;
    ScratchDir in, out, plain;
    write_file(in / "img", z.bytes);

    ToolResult r = run_tool({"--salvage", in / "img"}, out.path());
    ToolResult d = run_tool({in / "img"}, plain.path());

    uint64_t n = z.next_at - z.lost_at;
    std::string before = opening(in / "img") + file_line("a.txt", 6, 6, 116) + skipped_line(n, z.next_at);
    std::string after = file_line("c.txt", 6, 6, z.next_at + 116);
    std::string end = trailer_end(6, Made{2, 0, 0, n});
    std::string name = "lost+found/abs-" + hex(z.lost_at);
    EXPECT_EQ(r.out, before + kept_line(n, z.lost_at, name) + after + with_kept_summary(end, 1, n));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_tree(out.path()), (std::map<std::string, std::string>{
                                         {"a.txt", "first\n"}, {"c.txt", "third\n"}, {"lost+found", "<dir>"}, {name, z.stretch()}}));
    // Off by default: the run is the one it always was.
    EXPECT_EQ(d.out, before + after + end);
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(read_tree(plain.path()), (std::map<std::string, std::string>{{"a.txt", "first\n"}, {"c.txt", "third\n"}}));
}

// Where the stretch lies and what its first bytes are: junk between
// entries, junk to the end of a source without trailer, and the kinds a
// stretch's signature names. Stream magics are followed by bytes no
// decoder takes, so they stay junk.
struct StretchCase {
    const char* title;
    std::string junk;  // a multiple of 4 bytes
    bool at_end;       // after the last entry, with no trailer
    const char* extension;
};

void PrintTo(const StretchCase& c, std::ostream* os) { *os << c.title; }

std::string junk_after(const std::string& signature) {
    std::string j = signature + " is not what it seems, only bytes";
    return j + std::string((4 - j.size() % 4) % 4, 'j');
}

class SalvageStretch : public ::testing::TestWithParam<StretchCase> {};

TEST_P(SalvageStretch, KeptWithTheExtensionOfItsSignature) {
    const StretchCase& c = GetParam();
    ArchiveBuilder a;
    a.file("a.txt", "first\n").raw(c.junk);
    uint64_t junk_at = a.size() - c.junk.size();
    if (!c.at_end) a.file("c.txt", "third\n").trailer();
    ScratchDir in, out;
    write_file(in / "img", a.bytes());

    ToolResult r = run_tool({"--salvage", in / "img"}, out.path());

    uint64_t n = c.junk.size(), next = junk_at + n;
    std::string name = "lost+found/abs-" + hex(junk_at) + c.extension;
    std::string lines = opening(in / "img") + file_line("a.txt", 6, 6, 116) + skipped_line(n, next) +
                        kept_line(n, junk_at, name);
    if (c.at_end)
        EXPECT_EQ(r.out, lines + with_kept_summary(plain_end(6, Made{1, 0, 0, n}), 1, n));
    else
        EXPECT_EQ(r.out, lines + file_line("c.txt", 6, 6, next + 116) +
                             with_kept_summary(trailer_end(6, Made{2, 0, 0, n}), 1, n));
    EXPECT_EQ(r.status, 0);
    auto tree = read_tree(out.path());
    EXPECT_EQ(tree[name], c.junk);
    EXPECT_EQ(tree.size(), c.at_end ? 3u : 4u);
}

INSTANTIATE_TEST_SUITE_P(
    Stretches, SalvageStretch,
    ::testing::Values(StretchCase{"BetweenEntries", junk_after("plain junk"), false, ""},
                      StretchCase{"AtTheEndOfTheSource", junk_after(std::string(200, 't')), true, ""},
                      StretchCase{"Elf", junk_after("\x7f" "ELF\x02\x01\x01"), false, ""},
                      StretchCase{"Gzip", junk_after("\x1f\x8b\x08\x00"), false, ".gz"},
                      StretchCase{"Zstd", junk_after("\x28\xb5\x2f\xfd\xff"), false, ".zst"},
                      StretchCase{"Xz", junk_after(std::string("\xfd" "7zXZ\0\0\x01", 8)), false, ".xz"},
                      StretchCase{"Png", junk_after("\x89PNG\r\n\x1a\n"), false, ".png"},
                      StretchCase{"Jpeg", junk_after("\xff\xd8\xff\xe0"), false, ".jpg"},
                      StretchCase{"Script", junk_after("#!/bin/sh\necho"), false, ".sh"},
                      StretchCase{"ShorterThanASignature", "#!ab", false, ".sh"}),
    [](const ::testing::TestParamInfo<StretchCase>& info) { return info.param.title; });

// A refused entry's data is passed over by its size, never scanned, so
// nothing of it is kept: refusing it is the point.
TEST(Salvage, RefusedEntryIsNotKept) {
    ArchiveBuilder a;
    a.file("../escape", "secret bytes\n").file("a.txt", "first\n").trailer();
    ScratchDir in, out;
    write_file(in / "img", a.bytes());

    ToolResult r = run_tool({"--salvage", in / "img"}, out.path());

    EXPECT_EQ(r.out, opening(in / "img") + file_line("../escape", 13, 10, 120) +
                         "Error: Unsafe name refused - ../escape \n" + kContinueAction + file_line("a.txt", 6, 6, 252) +
                         trailer_end(13, Made{1, 0, 1, 0}));
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(read_tree(out.path()), (std::map<std::string, std::string>{{"a.txt", "first\n"}}));
}

// Where lost+found cannot be the salvage's: the archive made its own
// (extracted as itself), or something planted there, a link whose target
// is never written. The stretch then goes to lost+found.pondrel.
TEST(Salvage, LostFoundOfTheArchiveStaysItsOwn) {
    ArchiveBuilder a;
    a.dir("lost+found").file("lost+found/x", "archived\n").raw(junk_after("junk"));
    uint64_t junk_at = a.size() - junk_after("junk").size();
    a.file("c.txt", "third\n").trailer();
    ScratchDir in, out;
    write_file(in / "img", a.bytes());

    ToolResult r = run_tool({"--salvage", in / "img"}, out.path());

    uint64_t n = junk_after("junk").size();
    std::string name = "lost+found.pondrel/abs-" + hex(junk_at);
    EXPECT_NE(r.out.find(skipped_line(n, junk_at + n) + kept_line(n, junk_at, name)), std::string::npos) << r.out;
    EXPECT_EQ(read_tree(out.path()), (std::map<std::string, std::string>{{"lost+found", "<dir>"},
                                                                         {"lost+found/x", "archived\n"},
                                                                         {"lost+found.pondrel", "<dir>"},
                                                                         {name, junk_after("junk")},
                                                                         {"c.txt", "third\n"}}));
}

TEST(Salvage, PlantedLinkIsNotFollowed) {
    ZeroedHeader z;
    ScratchDir in, out;
    write_file(in / "img", z.bytes);
    fs::create_directory(out / "elsewhere");
    fs::create_directory_symlink("elsewhere", out / "lost+found");

    ToolResult r = run_tool({"--salvage", in / "img"}, out.path());

    uint64_t n = z.next_at - z.lost_at;
    std::string name = "lost+found.pondrel/abs-" + hex(z.lost_at);
    EXPECT_NE(r.out.find(kept_line(n, z.lost_at, name)), std::string::npos) << r.out;
    EXPECT_TRUE(fs::is_symlink(out / "lost+found"));
    EXPECT_TRUE(fs::is_empty(out / "elsewhere"));
    EXPECT_EQ(read_file(out / name), z.stretch());
}

// The file the damage cuts keeps the bytes before it; after the resume the
// bytes up to the next header belong to no entry found (the rest of an entry
// whose header the damage took) and are kept whole, the 3 bytes the counted
// offset would owe for alignment too, since after bytes of unknown length
// they are none.
std::string gzip_of(const std::string& bytes, size_t flush_at = 0, size_t* block_at = nullptr) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    std::string out(bytes.size() + 1024, '\0');
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(flush_at);
    if (flush_at > 0) deflate(&z, Z_FULL_FLUSH);
    if (block_at) *block_at = z.total_out;
    z.avail_in = static_cast<uInt>(bytes.size() - flush_at);
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

TEST(Salvage, StretchAfterAGzipResumeOfUnknownLength) {
    ExpectedArchive first;
    first.file("a.txt", "first member\n");
    ArchiveBuilder body;
    body.file("cut.bin", binary_data(5000, 1)).file("lost.png", "\x89PNG\r\n\x1a\n" + binary_data(3000, 2));
    constexpr size_t kMade = 1001;  // of the damaged member, before its broken block
    size_t split = body.size() - 1500;
    size_t block = 0;
    std::string damaged = gzip_of(body.bytes().substr(0, split), kMade, &block);
    damaged[block] = static_cast<char>(damaged[block] | 0x06);  // the reserved block type
    ExpectedArchive after;
    uint64_t cut_at = first.bytes().size() + kMade;
    std::string tail = body.bytes().substr(split);
    after.base = (cut_at + tail.size() + 3) / 4 * 4;
    after.file("c.txt", "last\n");
    after.archive.trailer();
    std::string stream = gzip_of(first.bytes());
    uint64_t damage_at = stream.size() + block + 1;
    stream += damaged;
    uint64_t resume_at = stream.size();
    stream += gzip_of(tail + after.bytes());
    ScratchDir in, out;
    write_file(in / "img", stream);

    ToolResult r = run_tool({"--salvage", in / "img"}, out.path());

    uint64_t owed = (4 - cut_at % 4) % 4;
    std::string name = "lost+found/abs-0+" + hex(cut_at);
    uint64_t data_at = first.bytes().size() + 120;
    EXPECT_EQ(r.out, opening(in / "img") + unpacking_line("gzip", 0) + first.lines +
                         file_line("cut.bin", 5000, 8, data_at) + damaged_lines("gzip", damage_at) +
                         resumed_line("gzip", resume_at, resume_at - damage_at) + unchecked_line("cut.bin", "gzip") +
                         skipped_line(tail.size() - owed, cut_at + tail.size()) + kept_line(tail.size(), cut_at, name) +
                         after.lines + dir_line("TRAILER!!!") +
                         end_line("gzip", stream.size(), cut_at + tail.size() + after.bytes().size()) +
                         with_kept_summary(plain_end(5000, Made{2, 0, 0, tail.size() - owed}), 1, tail.size()));
    EXPECT_EQ(r.status, 3);  // what the damage took stays lost
    auto tree = read_tree(out.path());
    EXPECT_EQ(tree[name], tail);
    EXPECT_EQ(tree["cut.bin"], binary_data(5000, 1).substr(0, cut_at - data_at));
    EXPECT_EQ(tree["c.txt"], "last\n");
}

// Damage that takes no unpacked byte (an empty stored block whose lengths
// disagree, as a full flush writes it) is still a resume of unknown length:
// the file it cuts ends there. The stretch after it is exactly what the
// file's size still asks for, then its NUL padding, to the next header: the
// sizes prove it is the file's tail, which is written after its bytes.
TEST(Salvage, TailTheSizesProveJoinsItsFile) {
    ExpectedArchive first;
    first.file("a.txt", "first member\n");
    std::string big = binary_data(5001, 3);
    ArchiveBuilder body;
    body.raw(first.bytes()).file("big.bin", big);
    ExpectedArchive after;
    after.base = body.size();
    after.file("c.txt", "last\n");
    after.archive.trailer();
    body.raw(after.bytes());
    constexpr size_t kMade = 3001;  // of big.bin before the damage
    size_t cut_at = first.bytes().size() + 120 + kMade;
    size_t flushed = 0;
    std::string stream = gzip_of(body.bytes(), cut_at, &flushed);
    ASSERT_EQ(stream.substr(flushed - 4, 4), std::string("\0\0\xff\xff", 4));
    stream[flushed - 2] = stream[flushed - 1] = '\0';
    ScratchDir in, out;
    write_file(in / "img", stream);

    ToolResult r = run_tool({"--salvage", in / "img"}, out.path());
    ToolResult d = run_tool({in / "img"}, in.path());

    uint64_t missing = big.size() - kMade, padding = 3, owed = 3;
    std::string lines = opening(in / "img") + unpacking_line("gzip", 0) + first.lines +
                        file_line("big.bin", big.size(), 8, cut_at - kMade) + damaged_lines("gzip", flushed) +
                        unchecked_line("a.txt", "gzip") + resumed_line("gzip", flushed, 0) +
                        unchecked_line("big.bin", "gzip") + skipped_line(missing + padding - owed, after.base);
    std::string end = after.lines + dir_line("TRAILER!!!") + end_line("gzip", stream.size(), body.size()) +
                      plain_end(big.size(), Made{1, 0, 0, missing + padding - owed});
    EXPECT_EQ(r.out, lines + kept_line(missing, cut_at, "big.bin") + end);
    EXPECT_EQ(r.status, 3);  // the stream is damaged all the same
    EXPECT_EQ(read_tree(out.path()), (std::map<std::string, std::string>{
                                         {"a.txt", "first member\n"}, {"big.bin", big}, {"c.txt", "last\n"}}));
    // Without --salvage the file keeps only what came before the damage.
    EXPECT_EQ(d.out, lines + end);
    EXPECT_EQ(read_file(in / "big.bin"), big.substr(0, kMade));
}

// --examine lists each stretch as it ends, before the part it lies in ends.
TEST(Salvage, ExamineListsTheStretches) {
    ZeroedHeader z;
    ScratchDir in, out;
    write_file(in / "img", z.bytes);

    ToolResult t = run_tool({"--examine", "--salvage", in / "img"}, out.path());
    ToolResult raw = run_tool({"--examine", "--raw", "--salvage", in / "img"}, out.path());

    uint64_t n = z.next_at - z.lost_at;
    uint64_t size = z.bytes.find("TRAILER!!!") + 11;  // the plain part ends with its trailer's name
    char row[200];
    std::snprintf(row, sizeof row, "%10llu  %10llu  %10s  %-6s  %10s  %7d  %s\n", static_cast<unsigned long long>(z.lost_at),
                  static_cast<unsigned long long>(z.next_at), "3.0 KiB", "lost", "3.0 KiB", 0,
                  ("abs-" + hex(z.lost_at)).c_str());
    ASSERT_EQ(n, 3116u);  // shown as 3.0 KiB
    EXPECT_EQ(t.out.substr(0, t.out.find('\n', 80) + 1),
              "     Start         End        Size  Compr.   Extracted  Entries  State\n" + std::string(row));
    EXPECT_EQ(raw.out, std::to_string(z.lost_at) + "\t" + std::to_string(z.next_at) + "\t" + std::to_string(n) +
                           "\tlost\t" + std::to_string(n) + "\t0\tabs-" + hex(z.lost_at) + "\n0\t" +
                           std::to_string(size) + "\t" + std::to_string(size) + "\tcpio\t" + std::to_string(size) +
                           "\t2\tdamaged\n");
    EXPECT_EQ(read_tree(out.path()).size(), 0u);
}

// Many files for the workers, stretches among them: lines and tree are the
// same on one thread and on four.
TEST(Salvage, SameForEveryThreadCount) {
    ArchiveBuilder a;
    for (int i = 0; i < 40; ++i) {
        std::string number = std::to_string(i);
        a.file(number + ".bin", binary_data(20000 + i, i));
        if (i % 7 == 3) a.raw(junk_after(number));
    }
    a.trailer();
    ScratchDir in, one, four;
    write_file(in / "img", a.bytes());

    ToolResult r1 = run_tool({"--salvage", "--threads", "1", in / "img"}, one.path());
    ToolResult r4 = run_tool({"--salvage", "--threads", "4", in / "img"}, four.path());

    EXPECT_EQ(r1.out, r4.out);
    EXPECT_EQ(r1.status, r4.status);
    EXPECT_NE(r1.out.find("Note: Kept 6 stretches, "), std::string::npos) << r1.out;
    EXPECT_EQ(read_tree(one.path()), read_tree(four.path()));
}

// Data that no file takes, a directory's or a special file's, is kept as
// a stretch of its own, after the entry's line; a refused entry's is not,
// and without --salvage nothing changes.
TEST(Salvage, DataNoFileTakesIsKeptByItsOffset) {
    struct Case {
        const char* title;
        uint32_t mode;
        const char* name;
        std::string line;  // the entry's own lines
        bool kept;
    };
    std::string data = binary_data(3000, 9);
    const Case cases[] = {
        {"directory", 040755, "d", dir_line("d"), true},
        {"fifo", 010644, "f", "Note: Special file not made - f \n", true},
        {"refused directory", 040755, "../up", dir_line("../up") + "Error: Unsafe name refused - ../up \n" +
                                                   kContinueAction, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        ArchiveBuilder a;
        a.file("a.txt", "first\n").typed(c.name, c.mode, data).file("b.txt", "last\n").trailer();
        // a.txt takes 124 bytes; the entry's data follows its header and name.
        uint64_t own_at = (124 + 110 + std::string(c.name).size() + 1 + 3) / 4 * 4;
        uint64_t b_at = (own_at + data.size() + 3) / 4 * 4 + 116;
        ScratchDir in, out, plain;
        write_file(in / "img", a.bytes());

        ToolResult r = run_tool({"--salvage", in / "img"}, out.path());
        ToolResult d = run_tool({in / "img"}, plain.path());

        Made made{2, c.mode == 040755 && c.kept ? 1ul : 0ul, c.kept ? 0ul : 1ul, 0};
        std::string name = "lost+found/abs-" + hex(own_at);
        std::string before = opening(in / "img") + file_line("a.txt", 6, 6, 116) + c.line;
        std::string after = file_line("b.txt", 5, 6, b_at);
        std::string end = trailer_end(data.size(), made);
        if (c.kept) {
            EXPECT_EQ(r.out, before + kept_line(data.size(), own_at, name) + after + with_kept_summary(end, 1, data.size()));
            EXPECT_EQ(read_tree(out.path())[name], data);
        } else {
            EXPECT_EQ(r.out, before + after + end);
            EXPECT_EQ(read_tree(out.path()).count("lost+found"), 0u);
        }
        EXPECT_EQ(r.status, c.kept ? 0 : 3);  // kept data is no loss
        EXPECT_EQ(d.out, before + after + end);
        EXPECT_EQ(read_tree(plain.path()).count("lost+found"), 0u);
        EXPECT_EQ(read_tree(plain.path())["b.txt"], "last\n");
    }
}

// Nothing is made with --list or --to-stdout, so there is nothing to keep in.
TEST(Salvage, RefusedWithoutATreeOrTable) {
    ScratchDir in;
    write_file(in / "img", ZeroedHeader().bytes);
    for (const char* output : {"--list", "--to-stdout"}) {
        ToolResult r = run_tool({output, "--salvage", in / "img"}, in.path());
        EXPECT_EQ(r.status, 2) << output;
    }
}

}  // namespace
