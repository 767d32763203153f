// Compressed archives inside the source, made by Debian's compressors:
// found, unpacked with every rule of the tool, and left at their end.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "support/archive_builder.h"
#include "support/expected_archive.h"
#include "support/expected_lines.h"
#include "support/packed_streams.h"
#include "support/tool_runner.h"

using namespace testing_support;

namespace {

const Packer kGzip{"gzip", "gzip", "gzip -9 -n -c"};
const Packer kZstd{"zstd", "zstd", "zstd -19 -q -c"};
const Packer kLzop{"lzop", "lzop", "lzop -c"};
const Packer kLz4Legacy{"lz4", "lz4_legacy", "lz4 -l -q -c"};
const Packer kPackers[] = {
    kGzip,
    kZstd,
    {"xz", "xz", "xz -c"},
    {"lzma", "lzma", "xz --format=lzma -c"},
    kLz4Legacy,
    {"lz4", "lz4", "lz4 -q -c"},
    {"bzip2", "bzip2", "bzip2 -c"},
    kLzop,
};

// What an initrd holds: a small plain archive first (microcode)...
ExpectedArchive early_archive() {
    ExpectedArchive a;
    a.dir("kernel").dir("kernel/x86").file("kernel/x86/microcode.bin", noise(3000, 1));
    a.archive.trailer().pad_to(512);
    return a;
}

// ...then the main one: text, a module of several windows, a small file after it.
ExpectedArchive main_archive() {
    ExpectedArchive a;
    std::string modules;
    for (int i = 0; i < 4000; ++i) modules += "kernel/drivers/module" + std::to_string(i) + ".ko\n";
    a.dir("etc").file("etc/hostname", "initrd\n").dir("lib").file("lib/modules.dep", modules);
    a.file("lib/big.ko", noise(70001, 2)).file("init", "#!/bin/sh\nexec /sbin/init\n");
    a.archive.trailer().pad_to(512);
    return a;
}

std::map<std::string, std::string> merged(std::map<std::string, std::string> a,
                                          const std::map<std::string, std::string>& b) {
    a.insert(b.begin(), b.end());
    return a;
}

class Packed : public ::testing::TestWithParam<Packer> {};

TEST_P(Packed, EarlyPlainArchiveThenCompressedMainExtractWhole) {
    const Packer& p = GetParam();
    if (!have_tool(p.command)) GTEST_SKIP() << p.command << " is not installed";
    ExpectedArchive early = early_archive(), main = main_archive();
    std::string stream = packed(p, main.bytes());
    ScratchDir in, out;
    write_file(in / "initrd.img", early.bytes() + stream);

    ToolResult r = run_tool({in / "initrd.img"}, out.path());

    uint64_t end = early.bytes().size() + stream.size();
    EXPECT_EQ(r.out, opening(in / "initrd.img") + early.lines + kTrailerLine +
                         unpacking_line(p.name, early.bytes().size()) + main.lines + kTrailerLine +
                         end_line(p.name, end, main.bytes().size()) +
                         plain_end(main.largest, early.made + main.made));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_tree(out.path()), merged(early.tree, main.tree));
}

INSTANTIATE_TEST_SUITE_P(Kinds, Packed, ::testing::ValuesIn(kPackers),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(PackedArchives, TwoInARowThenAPlainOne) {
    if (!have_tool(kZstd.command)) GTEST_SKIP() << "zstd is not installed";
    ExpectedArchive first = main_archive(), second;
    second.dir("usr").file("usr/second.txt", noise(2000, 3));
    second.archive.trailer().pad_to(512);
    std::string a = packed(kZstd, first.bytes()), b = packed(kGzip, second.bytes());
    uint64_t plain_at = a.size() + b.size() + (4 - (a.size() + b.size()) % 4) % 4;
    ExpectedArchive last;
    last.base = plain_at;
    last.file("last.txt", "the plain one\n");
    last.archive.trailer();
    ScratchDir in, out;
    write_file(in / "img", a + b + std::string(plain_at - a.size() - b.size(), '\0') + last.bytes());

    ToolResult r = run_tool({in / "img"}, out.path());

    EXPECT_EQ(r.out, opening(in / "img") + unpacking_line("zstd", 0) + first.lines + kTrailerLine +
                         end_line("zstd", a.size(), first.bytes().size()) + unpacking_line("gzip", a.size()) +
                         second.lines + kTrailerLine + end_line("gzip", a.size() + b.size(), second.bytes().size()) +
                         last.lines + trailer_end(first.largest, first.made + second.made + last.made));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_tree(out.path()), merged(merged(first.tree, second.tree), last.tree));
}

// gzip -d reads members one after another as one stream, and so does the tool,
// even when a file's data runs from one member into the next.
TEST(PackedArchives, GzipMembersInARowAreOneStream) {
    ExpectedArchive main = main_archive();
    std::string head = main.bytes().substr(0, 40001), tail = main.bytes().substr(40001);
    std::string stream = packed(kGzip, head) + packed(kGzip, tail);
    ScratchDir in, out;
    write_file(in / "main.cpio.gz", stream);

    ToolResult r = run_tool({in / "main.cpio.gz"}, out.path());

    // The trailer is inside: the run ends at the end of the source, without the trailer notes.
    EXPECT_EQ(r.out, opening(in / "main.cpio.gz") + unpacking_line("gzip", 0) + main.lines + kTrailerLine +
                         end_line("gzip", stream.size(), main.bytes().size()) + plain_end(main.largest, main.made));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_tree(out.path()), main.tree);
}

// A firmware blob: junk, the stream at an odd offset, junk, a plain archive.
// Offsets and alignment inside count from the first unpacked byte.
TEST(PackedArchives, FoundAfterJunkAtAnOddOffset) {
    ExpectedArchive main = main_archive();
    std::string junk(1001, 'J'), stream = packed(kGzip, main.bytes()), more(3000, 'K');
    uint64_t plain_from = junk.size() + stream.size() + more.size();
    ExpectedArchive last;
    last.base = (plain_from + 3) / 4 * 4;
    last.file("after.txt", "after the stream\n");
    last.archive.trailer();
    std::string adjusted;
    for (uint64_t i = plain_from; i < last.base; ++i)
        adjusted += "Note: Absolute file postion pointer was ajusted. Source file is really broken!\n";
    ScratchDir in, out;
    write_file(in / "blob", junk + stream + more + last.bytes());

    ToolResult r = run_tool({in / "blob"}, out.path());

    EXPECT_EQ(r.out, opening(in / "blob") + skipped_line(1001, 1001) + unpacking_line("gzip", 1001) + main.lines +
                         kTrailerLine + end_line("gzip", 1001 + stream.size(), main.bytes().size()) +
                         skipped_line(more.size(), plain_from) + adjusted + last.lines +
                         trailer_end(main.largest, main.made + last.made + Made{0, 0, 0, 1001 + more.size()}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_tree(out.path()), merged(main.tree, last.tree));
}

// How many bytes zlib unpacks from a gzip stream cut short.
size_t zlib_unpacks(const std::string& stream) {
    z_stream z{};
    inflateInit2(&z, 16 + MAX_WBITS);
    std::string out(1 << 20, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    inflate(&z, Z_NO_FLUSH);
    size_t made = z.total_out;
    inflateEnd(&z);
    return made;
}

// The file whose data the cut passes through keeps what came out; no fatal stop.
TEST(PackedArchives, StreamCutOffByTheEndOfTheSource) {
    ExpectedArchive early = early_archive(), main;
    main.dir("lib").file("lib/first.txt", "first\n").file("lib/big.ko", noise(200000, 4));
    main.file("lib/never.txt", "never unpacked\n");
    main.archive.trailer();
    std::string whole = packed(kGzip, main.bytes());
    std::string cut = whole.substr(0, whole.size() / 2);
    size_t unpacked = zlib_unpacks(cut);
    std::string lines = main.lines.substr(0, main.lines.find("Extracting: lib/never.txt"));
    ScratchDir in, out;
    write_file(in / "img", early.bytes() + cut);

    ToolResult r = run_tool({in / "img"}, out.path());

    uint64_t end = early.bytes().size() + cut.size();
    EXPECT_EQ(r.out, opening(in / "img") + early.lines + kTrailerLine +
                         unpacking_line("gzip", early.bytes().size()) + lines + damaged_lines("gzip", end) +
                         unchecked_line("lib/first.txt", "gzip") + unchecked_line("lib/big.ko", "gzip") +
                         end_line("gzip", end, unpacked) + plain_end(200000, early.made + Made{0, 1, 0, 0}));
    // lib/big.ko is cut short, and the member's check, which lib/first.txt
    // needed too, never came: neither is a file made whole.
    EXPECT_EQ(r.status, 3);
    size_t big_at = main.bytes().find(main.tree["lib/big.ko"].substr(0, 64));
    auto tree = read_tree(out.path());
    EXPECT_EQ(tree["lib/big.ko"], main.tree["lib/big.ko"].substr(0, unpacked - big_at));
    EXPECT_EQ(tree.count("lib/never.txt"), 0u);
    EXPECT_EQ(tree["lib/first.txt"], "first\n");
}

// An lz4 legacy image of one block cut short: the block's bytes that are
// there still unpack, and the stream is reported damaged where the source
// ends. Scanned as junk instead, its raw literals would make entries.
TEST(PackedArchives, Lz4LegacyCutInsideItsOnlyBlockIsDamaged) {
    if (!have_tool(kLz4Legacy.command)) GTEST_SKIP() << "lz4 is not installed";
    ExpectedArchive main = main_archive();
    std::string whole = packed(kLz4Legacy, main.bytes());
    size_t big_at = main.bytes().find(main.tree["lib/big.ko"].substr(0, 64));
    for (size_t cut_at : {whole.size() / 2, whole.size() * 3 / 4}) {
        SCOPED_TRACE("cut at " + std::to_string(cut_at) + " of " + std::to_string(whole.size()));
        ScratchDir in, out;
        write_file(in / "img", whole.substr(0, cut_at));

        ToolResult r = run_tool({in / "img"}, out.path());

        std::string before = opening(in / "img") + unpacking_line("lz4", 0);
        // lib/big.ko, cut there, is named: what followed its bytes is gone.
        std::string damage = damaged_lines("lz4", cut_at) + unchecked_line("lib/big.ko", "lz4") +
                             "Note: End of lz4 data at " + at(cut_at) + ", ";
        ASSERT_EQ(r.out.substr(0, before.size()), before);
        size_t damage_at = r.out.find(damage);
        ASSERT_NE(damage_at, std::string::npos) << r.out;
        size_t unpacked = std::stoul(r.out.substr(damage_at + damage.size()));
        // The cut lands in lib/big.ko, which keeps what came out; init is never reached.
        ASSERT_GT(unpacked, big_at);
        ASSERT_LT(unpacked, big_at + 70001);
        std::string lines = main.lines.substr(0, main.lines.find("Extracting: init"));
        EXPECT_EQ(r.out, before + lines + damage + std::to_string(unpacked) + " bytes unpacked\n" +
                             plain_end(main.largest, Made{2, 2, 0, 0}));
        EXPECT_EQ(r.status, 3);  // lib/big.ko is cut short
        std::map<std::string, std::string> tree = main.tree;
        tree.erase("init");
        tree["lib/big.ko"].resize(unpacked - big_at);
        EXPECT_EQ(read_tree(out.path()), tree);
    }
}

// The legacy magic with no block after it holds no lz4 data: its bytes are
// junk like any other, at the start, after a trailer and at the very end.
TEST(PackedArchives, Lz4LegacyMagicWithoutABlockIsJunk) {
    const std::string magic("\x02\x21\x4c\x18", 4);
    for (const char* where : {"start", "after trailer", "end"}) {
        SCOPED_TRACE(where);
        ExpectedArchive first, second;
        std::string place = where;
        if (place != "start") {
            first.file("first.txt", "one\n");
            first.archive.trailer();
        }
        std::string between = magic + (place == "end" ? "" : "garbage!");
        second.base = first.bytes().size() + between.size();
        if (place != "end") {
            second.file("second.txt", "two\n");
            second.archive.trailer();
        }
        ScratchDir in, out;
        write_file(in / "img", first.bytes() + between + second.bytes());

        ToolResult r = run_tool({in / "img"}, out.path());

        std::string lines = first.lines + (place == "start" ? "" : kTrailerLine) +
                            skipped_line(between.size(), second.base) + second.lines;
        Made made = first.made + second.made + Made{0, 0, 0, between.size()};
        EXPECT_EQ(r.out, opening(in / "img") + lines + (place == "end" ? plain_end(4, made) : trailer_end(4, made)));
        EXPECT_EQ(r.status, 0);
    }
}

// Alignment moves the offsets the tool counts away from the bytes, inside a
// stream and outside it by different amounts; the pass that ends with the
// unpacked bytes names their end, and the one that ends with the source its end.
TEST(PackedArchives, JunkAtTheEndsIsNamedAtTheEndsOfTheBytes) {
    const std::string adjusted = "Note: Absolute file postion pointer was ajusted. Source file is really broken!\n";
    ExpectedArchive plain, first, second;
    plain.base = 4;
    plain.file("a", "outer\n");
    plain.archive.trailer().pad_to(512);
    first.file("b", "inner one\n");
    second.base = first.bytes().size() + 4;
    second.file("c", "inner two\n");
    std::string inner = first.bytes() + "JJ" + second.bytes() + std::string(1000, 'Q');
    std::string stream = packed(kGzip, inner);
    std::string source = "J" + plain.bytes() + stream + std::string(3000, 'K');
    ScratchDir in, out;
    write_file(in / "img", source);

    ToolResult r = run_tool({in / "img"}, out.path());

    uint64_t stream_at = 4 + plain.bytes().size();  // as counted, the lead's alignment in it
    EXPECT_EQ(r.out, opening(in / "img") + skipped_line(1, 1) + adjusted + adjusted + adjusted + plain.lines +
                         kTrailerLine + unpacking_line("gzip", stream_at) + first.lines +
                         skipped_line(2, first.bytes().size() + 2) + adjusted + adjusted + second.lines +
                         skipped_line(1000, inner.size()) + end_line("gzip", stream_at + stream.size(), inner.size()) +
                         skipped_line(3000, source.size()) +
                         plain_end(10, plain.made + first.made + second.made + Made{0, 0, 0, 4003}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_tree(out.path()), merged(merged(plain.tree, first.tree), second.tree));
}

// lzop checks every block: a corrupt byte in the last one fails its sum. The
// block's bytes are kept all the same (LZO's errors are local, and this one
// is stored as it is), its file is named for the sum that failed, and the
// stream goes on at the end mark, then the scan at an archive behind it.
TEST(PackedArchives, CorruptLastBlockThenAPlainArchive) {
    if (!have_tool(kLzop.command)) GTEST_SKIP() << "lzop is not installed";
    ExpectedArchive main;
    main.dir("fw").file("fw/blob.bin", noise(400000, 5));
    main.archive.trailer();
    std::string stream = packed(kLzop, main.bytes());
    // Header, then blocks of 256 KiB stored as they are (noise does not pack):
    // size and packed size, both 256 KiB, the data's adler32, the data.
    const size_t kBlock = 256 * 1024;
    size_t first_block = stream.find(std::string("\x00\x04\x00\x00\x00\x04\x00\x00", 8));
    ASSERT_NE(first_block, std::string::npos);
    size_t second_block = first_block + 12 + kBlock;
    stream[second_block + 12 + 1000] ^= 0x40;
    uint64_t end_mark = stream.size() - 4;
    std::string pad((4 - stream.size() % 4) % 4, '\0');
    ExpectedArchive last;
    last.base = stream.size() + pad.size();
    last.file("last.txt", "still found\n");
    last.archive.trailer();
    ScratchDir in, out;
    write_file(in / "img", stream + pad + last.bytes());

    ToolResult r = run_tool({in / "img"}, out.path());

    size_t blob_at = main.bytes().find(main.tree["fw/blob.bin"].substr(0, 64));
    uint64_t unpacked = main.bytes().size();
    // fw/blob.bin is named, so not counted as made.
    std::string end = trailer_end(400000, Made{0, 1, 0, 0} + last.made);
    EXPECT_EQ(r.out, opening(in / "img") + unpacking_line("lzop", 0) + main.lines + kTrailerLine +
                         damaged_lines("lzop", end_mark) + unchecked_line("fw/blob.bin", "lzop") +
                         resumed_line("lzop", end_mark, 0) + end_line("lzop", stream.size(), unpacked) + last.lines +
                         end);
    EXPECT_EQ(r.status, 3);
    auto tree = read_tree(out.path());
    std::string want = main.tree["fw/blob.bin"];
    want[kBlock + 1000 - blob_at] = static_cast<char>(want[kBlock + 1000 - blob_at] ^ 0x40);
    EXPECT_EQ(tree["fw/blob.bin"], want);
    EXPECT_EQ(tree["last.txt"], "still found\n");
}

TEST(PackedArchives, TarGzGivenByMistakeIsPassedOver) {
    ScratchDir tree, in, out;
    write_file(tree / "readme", "not a cpio archive\n");
    std::string command = "tar -C '" + tree.path() + "' -czf '" + in / "x.tar.gz" + "' readme";
    ASSERT_EQ(std::system(command.c_str()), 0);

    ToolResult r = run_tool({in / "x.tar.gz"}, out.path());

    // Nothing was found to extract, which a script must not take for success.
    EXPECT_EQ(r.out, opening(in / "x.tar.gz") + "Note: gzip data at abs 0 0 holds no newc archive, passed over\n" +
                         summary_line(Made{}) + kNoArchive);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(read_tree(out.path()).empty());
}

// A .tar.gz right after a trailer and its NULs is decoded and passed over;
// after junk it is junk like any other byte, counted in the skipped note.
TEST(PackedArchives, StreamWithoutArchiveIsPassedOverOnlyAfterATrailer) {
    ScratchDir tree, in;
    write_file(tree / "readme", "not a cpio archive\n");
    std::string command = "tar -C '" + tree.path() + "' -czf '" + in / "x.tar.gz" + "' readme";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::string tgz = read_file(in / "x.tar.gz");
    for (bool after_trailer : {true, false}) {
        ExpectedArchive first;
        first.file("first.txt", "one\n");
        first.archive.trailer();
        std::string between = after_trailer ? std::string(1000, '\0') : std::string("JUNK");
        uint64_t tgz_at = first.bytes().size() + between.size();
        std::string pad((4 - (tgz_at + tgz.size()) % 4) % 4, '\0');
        ExpectedArchive second;
        second.base = tgz_at + tgz.size() + pad.size();
        second.file("second.txt", "two\n");
        second.archive.trailer();
        ScratchDir out;
        write_file(in / "img", first.bytes() + between + tgz + pad + second.bytes());

        ToolResult r = run_tool({in / "img"}, out.path());

        uint64_t junk = between.size() + tgz.size() + pad.size();
        std::string middle = after_trailer ? "Note: gzip data at " + at(tgz_at) + " holds no newc archive, passed over\n"
                                           : skipped_line(junk, second.base);
        Made made = first.made + second.made + Made{0, 0, 0, after_trailer ? 0 : junk};
        EXPECT_EQ(r.out, opening(in / "img") + first.lines + kTrailerLine + middle + second.lines +
                             trailer_end(4, made))
            << "after a trailer: " << after_trailer;
        EXPECT_EQ(r.status, 0);
    }
}

// Magic numbers in junk, followed by what no decoder takes: nothing new is
// printed and the archive after the junk comes out as it always did. (A
// bzip2 magic holds its first block's magic too, which proves a stream.)
TEST(PackedArchives, FalseMagicsInJunkPrintNothing) {
    const std::string magics[] = {
        std::string("\x1f\x8b\x08\x00", 4) + "garbage!",
        std::string("\x28\xb5\x2f\xfd", 4) + "garbage!",
        std::string("\xfd\x37\x7a\x58\x5a\x00", 6) + "garbage!",
        std::string("\x5d\x00\x00\x80\x00\xff\xff\xff\xff\xff\xff\xff\xff", 13) + "garbage!",
        std::string("\x02\x21\x4c\x18\x10\x00\x00\x00", 8) + "garbage!garbage!",
        std::string("\x04\x22\x4d\x18", 4) + "garbage!",
        std::string("\x89LZO\x00\r\n\x1a\n", 9) + "garbage!",
    };
    for (bool at_start : {true, false}) {
        std::string junk = at_start ? "" : "JJJJ";
        for (const std::string& m : magics) junk += m;
        junk += std::string((4 - junk.size() % 4) % 4, 'J') + std::string(1000, 'J');
        ExpectedArchive a;
        a.base = junk.size();
        a.dir("d").file("d/x.txt", "found\n");
        a.archive.trailer();
        ScratchDir in, out;
        write_file(in / "junk", junk + a.bytes());

        ToolResult r = run_tool({in / "junk"}, out.path());

        EXPECT_EQ(r.out, opening(in / "junk") + skipped_line(junk.size(), junk.size()) + a.lines +
                             trailer_end(6, a.made + Made{0, 0, 0, junk.size()}))
            << "at start: " << at_start;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_tree(out.path()), a.tree);
    }
}

TEST(PackedArchives, TranslationAppliesInsideUnpackedBytes) {
    ExpectedArchive a;
    a.file("x.txt", "banana").file("pic.gif", "banana");
    a.archive.trailer();
    std::string table(256, '\0');
    for (int b = 0; b < 256; ++b) table[b] = static_cast<char>(b == 'a' ? 'A' : b);
    ScratchDir in, out;
    std::string stream = packed(kGzip, a.bytes());
    write_file(in / "a.cpio.gz", stream);
    write_file(in / "a2A.tbl", table);

    ToolResult r = run_tool({in / "a.cpio.gz", in / "a2A.tbl"}, out.path());

    EXPECT_EQ(r.out, std::string(kBanner) + kTableNote + "Note: Source file - " + in / "a.cpio.gz" +
                         " \nNote: Opened Handle 3 \n" + unpacking_line("gzip", 0) + a.lines + kTrailerLine +
                         end_line("gzip", stream.size(), a.bytes().size()) + plain_end(6, a.made));
    auto tree = read_tree(out.path());
    EXPECT_EQ(tree["x.txt"], "bAnAnA");
    EXPECT_EQ(tree["pic.gif"], "banana");
}

// A zstd stream at the start holding no archive is decoded to its end and
// passed over, on Windows as natively.
TEST(PackedArchives, ZstdWithoutArchiveAtTheStart) {
    if (!have_tool(kZstd.command)) GTEST_SKIP() << "zstd is not installed";
    std::string stream = packed(kZstd, "plain words, no archive in here\n");
    std::string pad((4 - stream.size() % 4) % 4, '\0');
    ExpectedArchive a;
    a.base = stream.size() + pad.size();
    a.file("y.txt", "after\n");
    a.archive.trailer();
    ScratchDir in, out;
    write_file(in / "img", stream + pad + a.bytes());

    ToolResult r = run_tool({in / "img"}, out.path());

    EXPECT_EQ(r.out, opening(in / "img") + "Note: zstd data at abs 0 0 holds no newc archive, passed over\n" +
                         a.lines + trailer_end(6, a.made));
    EXPECT_EQ(r.status, 0);
}

// A short stream after a trailer near the end of the source is another
// archive too, however few bytes it takes.
TEST(PackedArchives, ShortStreamAfterATrailerNearTheEnd) {
    if (!have_tool(kGzip.command)) GTEST_SKIP() << "gzip is not installed";
    ExpectedArchive first, second;
    first.file("one", "1");
    first.archive.trailer();
    second.file("two", "2");
    second.archive.trailer();
    std::string stream = packed(kGzip, second.bytes());
    ASSERT_LT(stream.size(), 110u);
    ScratchDir in, out;
    write_file(in / "in.cpio", first.bytes() + stream);

    ToolResult r = run_tool({in / "in.cpio"}, out.path());

    uint64_t end = first.bytes().size() + stream.size();
    EXPECT_EQ(r.out, opening(in / "in.cpio") + first.lines + kTrailerLine +
                         unpacking_line("gzip", first.bytes().size()) + second.lines + kTrailerLine +
                         end_line("gzip", end, second.bytes().size()) + plain_end(1, first.made + second.made));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_tree(out.path()), merged(first.tree, second.tree));
}

// Unpacked bytes that end inside a header make nothing of it; the scan goes
// on in the source after the stream.
TEST(PackedArchives, HeaderCutOffInsideTheStream) {
    if (!have_tool(kGzip.command)) GTEST_SKIP() << "gzip is not installed";
    ExpectedArchive inner, after;
    inner.file("kept", "k");
    std::string cut = inner.bytes() + ArchiveBuilder().file("lost-name", "x").bytes().substr(0, 115);
    std::string stream = packed(kGzip, cut);
    const uint64_t stream_end = stream.size();
    stream.resize((stream.size() + 3) / 4 * 4, '\0');  // the next archive starts aligned
    after.base = stream.size();
    after.file("after", "a");
    after.archive.trailer();
    ScratchDir in, out;
    write_file(in / "in.cpio", stream + after.bytes());

    ToolResult r = run_tool({in / "in.cpio"}, out.path());

    EXPECT_EQ(r.out, opening(in / "in.cpio") + unpacking_line("gzip", 0) + inner.lines +
                         end_line("gzip", stream_end, cut.size()) + after.lines +
                         trailer_end(1, inner.made + after.made));
    EXPECT_EQ(r.status, 3);  // the entry cut off inside the stream is lost
    EXPECT_EQ(read_tree(out.path()), merged(inner.tree, after.tree));
}

}  // namespace
