/*
 * Extracts archives with a 256-byte table given to the tool and checks which file bytes get
 * replaced. All cases but the last build an archive in memory, hand it with a table to extract(),
 * which writes both to a scratch directory and runs the tool, then compare the tree left in a
 * second directory with a literal or with through(). The last case calls translate_piece directly
 * on a small buffer to reach odd starts and lengths. Data and tables come from fixed seeds or
 * formulas, so expected bytes can be computed again instead of stored.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "extract/translate.h"
#include "support/archive_builder.h"
#include "support/expected_lines.h"
#include "support/tool_runner.h"

using namespace testing_support;

namespace {

// The piece edges and file sizes below are derived from this, so it has to equal the window size
// the tool really uses.
constexpr uint32_t kWindow = 30000;

using Table = std::string;  // 256 bytes, index b holds what b becomes

// Takes a plain function pointer, so a lambda passed here cannot capture anything.
Table table_of(unsigned char (*map)(unsigned char)) {
    Table t(256, '\0');
    for (int b = 0; b < 256; ++b) t[b] = static_cast<char>(map(static_cast<unsigned char>(b)));
    return t;
}

Table a_to_upper_a() {
    return table_of([](unsigned char b) { return b == 'a' ? static_cast<unsigned char>('A') : b; });
}

// An odd multiplier makes a permutation; this one moves every byte value.
Table moving_permutation() {
    // No byte maps to itself: that needs 166 * b + 13 to be a multiple of 256, but the sum is odd.
    // For example, 0 becomes 13 and 1 becomes 180.
    return table_of([](unsigned char b) { return static_cast<unsigned char>(b * 167 + 13); });
}

// Shuffling the identity keeps each value exactly once, which is what makes inverse_of() usable on
// the result.
Table shuffled_permutation(unsigned seed) {
    Table t(256, '\0');
    for (int b = 0; b < 256; ++b) t[b] = static_cast<char>(b);
    std::mt19937 rng(seed);
    std::shuffle(t.begin(), t.end(), rng);
    return t;
}

// Needs a permutation. If two bytes shared a target, the later one would win and some other entry
// would stay 0.
Table inverse_of(const Table& t) {
    Table inv(256, '\0');
    for (int b = 0; b < 256; ++b) inv[static_cast<unsigned char>(t[b])] = static_cast<char>(b);
    return inv;
}

std::string through(const Table& t, std::string data) {
    // The cast matters where char is signed: a byte such as 0xE9 would otherwise be a negative
    // index.
    for (char& c : data) c = t[static_cast<unsigned char>(c)];
    return data;
}

std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

// Every byte value, in a shuffled order, several times over.
std::string all_byte_values(unsigned seed) {
    std::string s;
    // Gives 1024 bytes, each value four times, so a file with this content uses every table entry.
    for (int round = 0; round < 4; ++round)
        for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
    std::mt19937 rng(seed);
    std::shuffle(s.begin(), s.end(), rng);
    return s;
}

struct Extraction {
    ToolResult result;
    std::string source;  // path of the archive, as the tool printed it
};

// Extracts `archive` into `out` with `translator` as the table file.
Extraction extract(const ScratchDir& in, const std::string& archive, const std::string& translator,
                   const ScratchDir& out) {
    // The names are fixed, so a second call with the same `in` would overwrite the first inputs.
    // Keeping `in` apart from `out` keeps these two files out of the tree being compared.
    write_file(in / "in.cpio", archive);
    write_file(in / "table.bin", translator);
    return {run_tool({in / "in.cpio", in / "table.bin"}, out.path()), in / "in.cpio"};
}

// Start-up lines of a run whose translator loaded.
std::string opening_with_table(const std::string& source) {
    // The table note belongs between the banner and the rest, so the banner is cut from the front
    // of opening() and put back ahead of the note.
    return std::string(kBanner) + kTableNote + opening(source).substr(std::strlen(kBanner));
}

}  // namespace

TEST(Translation, TableTurnsBananaIntoBAnAnA) {
    ScratchDir in, out;
    ArchiveBuilder a;
    a.file("x.txt", "banana").trailer();

    Extraction e = extract(in, a.bytes(), a_to_upper_a(), out);

    // In "6+6" the second number is the name length with its final NUL. The data offset is printed
    // in decimal and then in hex: 110 header bytes + 6 = 116 = 0x74.
    EXPECT_EQ(e.result.out, opening_with_table(e.source) + "Extracting: x.txt - 6+6 bytes, abs 116 74\n" +
                                trailer_end(6, {1}));
    EXPECT_EQ(e.result.status, 0);
    EXPECT_EQ(read_tree(out.path()), (std::map<std::string, std::string>{{"x.txt", "bAnAnA"}}));
}

TEST(Translation, PictureAndIndexNamesKeepTheirBytes) {
    struct Case {
        const char* name;
        bool kept;
    };
    // A file is kept when .gif, .jpg or .glimpse occurs anywhere in its path, directories
    // included. Case counts, and so does the dot: "jpg.txt" is translated.
    const Case cases[] = {
        {"pic.gif", true},           {"y.jpgz", true},
        {"dir.gifs/readme.txt", true}, {"z.glimpse_index", true},
        {"x.jpg/inner.txt", true},   {"a.gif.txt", true},
        {"photo.GIF", false},        {"photo.jpeg", false},
        {"notes.gi", false},         {"gif", false},
        {"jpg.txt", false},          {"sub/.GLIMPSE", false},
    };
    ArchiveBuilder a;
    for (const Case& c : cases) a.file(c.name, "banana");
    a.trailer();
    ScratchDir in, out;

    Extraction e = extract(in, a.bytes(), a_to_upper_a(), out);

    ASSERT_EQ(e.result.status, 0) << e.result.out;
    std::map<std::string, std::string> tree = read_tree(out.path());
    // A file missing from the tree reads as an empty string here, which matches neither
    // expectation and so fails under its name.
    for (const Case& c : cases)
        EXPECT_EQ(tree[c.name], c.kept ? "banana" : "bAnAnA") << c.name;
}

TEST(Translation, IdentityTableChangesNothingButIsAnnounced) {
    ArchiveBuilder a;
    a.dir("d").file("d/all.bin", all_byte_values(7)).file("t.txt", "banana\n").trailer();
    ScratchDir in, out;

    Extraction e = extract(in, a.bytes(), table_of([](unsigned char b) { return b; }), out);

    // rfind with position 0 tests for a prefix, so only the start-up lines are compared, not the
    // lines per file.
    EXPECT_EQ(e.result.out.rfind(opening_with_table(e.source), 0), 0u) << e.result.out;
    EXPECT_EQ(e.result.status, 0);
    std::map<std::string, std::string> want{
        {"d", "<dir>"}, {"d/all.bin", all_byte_values(7)}, {"t.txt", "banana\n"}};
    EXPECT_EQ(read_tree(out.path()), want);
}

TEST(Translation, OnlyTheFirst256BytesOfALongerTableCount) {
    // The tail maps every byte to '#': were any of it used, no letter would survive.
    Table file = a_to_upper_a() + std::string(256, '#') + "trailing junk";
    ArchiveBuilder a;
    a.file("x.txt", "banana").trailer();
    ScratchDir in, out;

    Extraction e = extract(in, a.bytes(), file, out);

    EXPECT_EQ(e.result.status, 0) << e.result.out;
    EXPECT_EQ(read_tree(out.path()), (std::map<std::string, std::string>{{"x.txt", "bAnAnA"}}));
}

// The first file's data starts 116 bytes into the first window, so its pieces
// end at data offsets 29884, 59884, 89884 (not multiples of 8) and the last
// piece is 7 bytes long. The second file is kept across all of its pieces.
TEST(Translation, EveryPieceOfAFileSpanningWindowsIsTranslated) {
    const std::string name = "big.x";  // namesize 6: header and name end at 116
    const uint32_t first_piece = kWindow - 116;
    // 29884 + 90000 + 7 = 119891 bytes, the size expected in the output line below.
    const std::string big = random_bytes(first_piece + 3 * kWindow + 7, 11);
    const std::string picture = random_bytes(2 * kWindow + 333, 12);
    const Table table = moving_permutation();
    ArchiveBuilder a;
    a.file(name, big).file("shots/frame.jpg.raw", picture).file("after.txt", "banana").trailer();
    ScratchDir in, out;

    Extraction e = extract(in, a.bytes(), table, out);

    ASSERT_EQ(e.result.status, 0) << e.result.out;
    EXPECT_NE(e.result.out.find("Extracting: big.x - 119891+6 bytes, abs 116 74\n"), std::string::npos);
    std::map<std::string, std::string> tree = read_tree(out.path());
    const std::string& got = tree[name];
    // Must stop the test on a mismatch, since the loop below indexes `got` by offsets taken from
    // `big`.
    ASSERT_EQ(got.size(), big.size());
    // Visits 29884, 59884, 89884 and 119884, checking the last byte before each edge and the first
    // byte after it.
    for (uint32_t edge = first_piece; edge < big.size(); edge += kWindow) {
        SCOPED_TRACE("window boundary at data offset " + std::to_string(edge));
        for (uint32_t i : {edge - 1, edge}) {
            EXPECT_EQ(got[i], table[static_cast<unsigned char>(big[i])]);
            // Holds only because this table has no fixed point; with a_to_upper_a() most bytes
            // would rightly stay equal.
            EXPECT_NE(got[i], big[i]);
        }
    }
    EXPECT_TRUE(got == through(table, big)) << "the translated file differs away from the boundaries";
    EXPECT_TRUE(tree["shots/frame.jpg.raw"] == picture) << "a .jpg file was translated";
    // Shows that keeping the picture's bytes does not carry over to the next file.
    EXPECT_EQ(tree["after.txt"], through(table, "banana"));
}

TEST(Translation, PermutationRoundTripsThroughItsInverse) {
    const Table forward = shuffled_permutation(2024);
    const std::map<std::string, std::string> input{
        {"small.bin", all_byte_values(1)},
        {"text/letter.txt", "Dear reader,\nbanana bread.\n"},
        {"text/long.bin", random_bytes(2 * kWindow + 4321, 3)},
    };
    auto archive_of = [](const std::map<std::string, std::string>& files) {
        ArchiveBuilder a;
        a.dir("text");
        for (const auto& [name, data] : files) a.file(name, data);
        a.trailer();
        return a.bytes();
    };
    // archive_of() adds the "text" directory itself, so its entry is dropped to leave files only.
    // That lets the first run's tree serve as the second run's input.
    auto files_of = [](std::map<std::string, std::string> tree) {
        tree.erase("text");
        return tree;
    };

    ScratchDir in1, out1;
    Extraction there = extract(in1, archive_of(input), forward, out1);
    ASSERT_EQ(there.result.status, 0) << there.result.out;
    std::map<std::string, std::string> translated = files_of(read_tree(out1.path()));
    // Catches extra or missing files before the lookups below, which would insert an empty entry
    // for a missing name.
    ASSERT_EQ(translated.size(), input.size());
    for (const auto& [name, data] : input)
        EXPECT_TRUE(translated[name] == through(forward, data)) << name;

    ScratchDir in2, out2;
    // Feeds in what the first run really wrote, not what through() predicts, so both directions go
    // through the tool.
    Extraction back = extract(in2, archive_of(translated), inverse_of(forward), out2);
    ASSERT_EQ(back.result.status, 0) << back.result.out;
    EXPECT_TRUE(files_of(read_tree(out2.path())) == input) << "the inverse table did not restore the input";
}

// Every start offset and length near the unrolled steps (8 bytes, and 64 where
// the processor permutes whole registers), so each tail path runs, nothing
// outside the piece is touched, and a scrambled table catches a half or lane
// taken from the wrong place.
TEST(TranslatePiece, RewritesExactlyThePieceForEveryByteValue) {
    pondrel::TranslationTable table;
    // The cast keeps the low 8 bits: for b = 8, 1427 becomes 147 and the XOR with 1 gives 146.
    for (int b = 0; b < 256; ++b) table.to[b] = static_cast<unsigned char>((b * 167 + 91) ^ (b >> 3));
    pondrel::activate_table(table);
    unsigned char source[640];
    // As 7 is odd, any 256 bytes in a row hold every value once, so the sizes from 256 up look up
    // the whole table.
    for (int i = 0; i < 640; ++i) source[i] = static_cast<unsigned char>(i * 7 + 3);
    // The furthest piece ends at 8 + 600 = 608, leaving 32 bytes behind it to show a write past
    // the end.
    for (uint32_t start = 0; start < 9; ++start) {
        for (uint32_t size : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 33u, 63u, 64u, 65u, 127u, 129u, 256u, 300u,
                              600u}) {
            unsigned char buf[640];
            std::memcpy(buf, source, sizeof buf);
            pondrel::translate_piece(table, "plain.txt", buf + start, size);
            // Checks the whole buffer, not just the piece. With start 3 and size 9, bytes 3 to 11
            // must be translated and the others untouched; size 0 must change nothing.
            for (uint32_t i = 0; i < 640; ++i) {
                bool inside = i >= start && i < start + size;
                unsigned char want = inside ? table.to[source[i]] : source[i];
                ASSERT_EQ(buf[i], want) << "start " << start << " size " << size << " byte " << i;
            }
        }
    }
}
