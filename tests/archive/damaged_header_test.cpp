// Headers whose size fields or signature are damaged, taken back from the
// bytes around them; and the damage that must be left as it is.
#include <gtest/gtest.h>

#include "support/archive_builder.h"
#include "support/damage.h"
#include "support/expected_archive.h"
#include "support/expected_lines.h"
#include "support/tool_runner.h"

using namespace testing_support;

namespace {

// Four entries whose header offsets the cases damage.
struct Sample {
    ExpectedArchive e;
    size_t a = 0, b = 0, d = 0, c = 0;  // header offsets

    explicit Sample(size_t a_size = 11, size_t b_size = 300) {
        a = e.archive.size();
        e.file("a", a_size == 11 ? std::string("hello world") : clean_binary(a_size, 1));
        b = e.archive.size();
        e.file("b", clean_binary(b_size, 2));
        d = e.archive.size();
        e.dir("d");
        c = e.archive.size();
        e.file("c", "see");
        e.archive.trailer().pad_to(512);
    }
};

std::string lines_before(const std::string& lines, const std::string& line, const std::string& note) {
    size_t at = lines.find(line);
    EXPECT_NE(at, std::string::npos) << line;
    return lines.substr(0, at) + note + lines.substr(at);
}

ToolResult run_on(const std::string& bytes, const ScratchDir& in, const ScratchDir& out, bool pipe) {
    if (pipe) return run_tool_fed({"/dev/stdin"}, out.path(), bytes);
    write_file(in / "in.cpio", bytes);
    return run_tool({in / "in.cpio"}, out.path());
}

std::string opening_for(const ScratchDir& in, bool pipe) { return opening(pipe ? "/dev/stdin" : in / "in.cpio"); }

// --- a file size field the parser stops inside ----------------------------

struct SizeFieldCase {
    const char* title;
    char entry;         // 'a', 'b' or 'd'
    const char* field;  // written over c_filesize
    const char* note;   // the note expected, or none
};

class DamagedFileSize : public ::testing::TestWithParam<SizeFieldCase> {};

TEST_P(DamagedFileSize, IsTakenFromTheNextSignature) {
    const SizeFieldCase& c = GetParam();
    Sample s;
    size_t at = c.entry == 'a' ? s.a : c.entry == 'b' ? s.b : s.d;
    std::string line = c.entry == 'd' ? dir_line("d") : c.entry == 'a' ? file_line("a", 11, 2, 112) : "Extracting: b";
    ScratchDir in, out;
    ToolResult r = run_on(patched(s.e.bytes(), at + kFilesizeField, c.field), in, out, false);

    std::string lines = c.note ? lines_before(s.e.lines, line, c.note) : s.e.lines;
    EXPECT_EQ(r.out, opening_for(in, false) + lines + trailer_end(300, s.e.made));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_tree(out.path()), s.e.tree);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, DamagedFileSize,
    ::testing::Values(SizeFieldCase{"LetterInside", 'a', "0000g00B", "Note: Damaged file size of a taken as 11 \n"},
                      SizeFieldCase{"BlankInside", 'b', "000 012C", "Note: Damaged file size of b taken as 300 \n"},
                      SizeFieldCase{"AllJunk", 'b', "zzzzzzzz", "Note: Damaged file size of b taken as 300 \n"},
                      // Read to the eighth character, yet no number is there.
                      SizeFieldCase{"AllBlanks", 'b', "        ", "Note: Damaged file size of b taken as 300 \n"},
                      SizeFieldCase{"DirectoryAllBlanks", 'd', "        ", "Note: Damaged file size of d taken as 0 \n"},
                      // The mode still reads as a directory, which has no data.
                      SizeFieldCase{"Directory", 'd', "-x------", "Note: Damaged file size of d taken as 0 \n"},
                      // Leading blanks and a sign are part of a number read to its end.
                      SizeFieldCase{"LeadingBlanksReadFully", 'a', "     00B", nullptr},
                      SizeFieldCase{"SignReadFully", 'a', "+000000B", nullptr}),
    [](const ::testing::TestParamInfo<SizeFieldCase>& info) { return info.param.title; });

// The next signature lies past the window: a file is read ahead, a pipe is
// not, and the size then stays what the parser read (0: an empty file).
TEST(DamagedFileSize, NeedsLookAheadThatOnlyAFileGives) {
    for (bool pipe : {false, true}) {
        Sample s(40000);
        std::string bytes = patched(s.e.bytes(), s.a + kFilesizeField, "0000x000");
        ScratchDir in, out;
        ToolResult r = run_on(bytes, in, out, pipe);

        std::string lines = s.e.lines;
        std::map<std::string, std::string> tree = s.e.tree;
        Made made = s.e.made;
        std::string a_line = file_line("a", 40000, 2, 112);
        if (pipe) {
            // An empty file; the scan passes over a's data to b's header.
            lines.replace(lines.find(a_line), a_line.size(), file_line("a", 0, 2, 112) + skipped_line(40000, 40112));
            tree["a"] = "";
            made = made + Made{0, 0, 0, 40000};
        } else {
            lines = lines_before(lines, a_line, "Note: Damaged file size of a taken as 40000 \n");
        }
        EXPECT_EQ(r.out, opening_for(in, pipe) + lines + trailer_end(pipe ? 300 : 40000, made)) << pipe;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_tree(out.path()), tree);
    }
}

// --- a name size whose last byte is no NUL --------------------------------

struct NameFieldCase {
    const char* title;
    const char* field;
    bool note;
};

class DamagedNameSize : public ::testing::TestWithParam<NameFieldCase> {};

// The name "abcdef" with its NUL takes 7 bytes and its padding 3 more.
TEST_P(DamagedNameSize, IsTakenFromTheNameWhenItsLastByteIsNoNul) {
    const NameFieldCase& c = GetParam();
    ExpectedArchive e;
    e.archive.entry({"abcdef", "hello", "070701", nullptr, c.field});
    e.tree["abcdef"] = "hello";
    e.file("g", "gee");
    e.archive.trailer();
    ScratchDir in, out;
    ToolResult r = run_on(e.bytes(), in, out, false);

    uint32_t decoded = static_cast<uint32_t>(std::stoul(c.field, nullptr, 16));
    std::string note = c.note ? "Note: Damaged name size of abcdef taken as 7 \n" : "";
    EXPECT_EQ(r.out, opening_for(in, false) + note + file_line("abcdef", 5, decoded, 120) + e.lines + trailer_end(5, Made{2}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_tree(out.path()), e.tree);
}

INSTANTIATE_TEST_SUITE_P(Fields, DamagedNameSize,
                         ::testing::Values(NameFieldCase{"IntoTheData", "0000000D", true},
                                           NameFieldCase{"IntoTheName", "00000003", true},
                                           NameFieldCase{"Zero", "00000000", true},
                                           // Off, but into the padding: NUL there, and the data is
                                           // found in the same place.
                                           NameFieldCase{"IntoThePadding", "00000009", false}),
                         [](const ::testing::TestParamInfo<NameFieldCase>& info) { return info.param.title; });

// --- a damaged signature where the next header is due ---------------------

std::string taken_note(size_t at) {
    char hex[32];
    std::snprintf(hex, sizeof hex, "%zx", at);
    return "Note: Header with a damaged signature taken at abs " + std::to_string(at) + " " + hex + "\n";
}

struct SignatureCase {
    const char* title;
    const char* b_magic;
    const char* c_magic;
};

class DamagedSignature : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(DamagedSignature, IsTakenWhereTheNextHeaderIsDue) {
    const SignatureCase& c = GetParam();
    Sample s;
    std::string bytes = patched(patched(s.e.bytes(), s.b, c.b_magic), s.c, c.c_magic);
    ScratchDir in, out;
    ToolResult r = run_on(bytes, in, out, false);

    std::string lines = s.e.lines;
    if (std::string(c.b_magic) != "070701") lines = lines_before(lines, "Extracting: b", taken_note(s.b));
    if (std::string(c.c_magic) != "070701") lines = lines_before(lines, "Extracting: c", taken_note(s.c));
    EXPECT_EQ(r.out, opening_for(in, false) + lines + trailer_end(300, s.e.made));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_tree(out.path()), s.e.tree);
}

INSTANTIATE_TEST_SUITE_P(Magics, DamagedSignature,
                         ::testing::Values(SignatureCase{"LetterO", "07o701", "070701"},
                                           SignatureCase{"OneDigit", "070711", "070701"},
                                           SignatureCase{"TwoBytes", "x7070x", "070701"},
                                           SignatureCase{"TwoInARow", "070711", "07o701"},
                                           SignatureCase{"Blank", "      ", "070701"}),
                         [](const ::testing::TestParamInfo<SignatureCase>& info) { return info.param.title; });

// What the run prints and makes when b's header is not taken: the scan
// passes over it and its data, up to d's header.
struct WithoutB {
    std::string lines;
    std::map<std::string, std::string> tree;
    Made made;
};

WithoutB without_b(const Sample& s) {
    WithoutB w{s.e.lines, s.e.tree, s.e.made + Made{0, 0, 0, s.d - s.b}};
    size_t from = w.lines.find("Extracting: b");
    w.lines.replace(from, w.lines.find('\n', from) + 1 - from, skipped_line(s.d - s.b, s.d));
    w.tree.erase("b");
    --w.made.files;
    return w;
}

// Entry b is lost where its header is not taken: the scan passes over it.
struct NotTakenCase {
    const char* title;
    std::string (*damage)(const Sample&);
};

class DamagedSignatureNotTaken : public ::testing::TestWithParam<NotTakenCase> {};

TEST_P(DamagedSignatureNotTaken, LeavesTheHeaderToTheScan) {
    Sample s;
    std::string bytes = GetParam().damage(s);
    ScratchDir in, out;
    ToolResult r = run_on(bytes, in, out, false);

    WithoutB want = without_b(s);
    EXPECT_EQ(r.out, opening_for(in, false) + want.lines + trailer_end(11, want.made));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_tree(out.path()), want.tree);
}

INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedSignatureNotTaken,
    ::testing::Values(
        // Its name size damaged too: not well-formed.
        NotTakenCase{"NameSizeToo",
                     [](const Sample& s) { return patched(patched(s.e.bytes(), s.b, "07o701"), s.b + 94, "0000zz02"); }},
        // Its entry puts the next header where no header stands.
        NotTakenCase{"SizeToo",
                     [](const Sample& s) { return patched(patched(s.e.bytes(), s.b, "07o701"), s.b + 54, "00000130"); }}),
    [](const ::testing::TestParamInfo<NotTakenCase>& info) { return info.param.title; });

// --- text that holds a signature -------------------------------------------

struct TextFieldsCase {
    const char* title;
    size_t fields;  // of b's header, sizes aside, written over with text
    bool header;    // still taken as one
};

class FieldsOfText : public ::testing::TestWithParam<TextFieldsCase> {};

// Every field but c_filesize and c_namesize, in header order.
const size_t kOtherFields[] = {6, 14, 22, 30, 38, 46, 62, 70, 78, 86, 102};

// A field or two damaged leave a header the rules can use; with most of the
// 13 fields not hex digits the signature starts text, which is junk.
TEST_P(FieldsOfText, DecideWhetherASignatureStartsAHeader) {
    const TextFieldsCase& c = GetParam();
    Sample s;
    std::string bytes = s.e.bytes();
    for (size_t i = 0; i < c.fields; ++i) bytes = patched(bytes, s.b + kOtherFields[i], "text, no");
    ScratchDir in, out;
    ToolResult r = run_on(bytes, in, out, false);

    WithoutB want = c.header ? WithoutB{s.e.lines, s.e.tree, s.e.made} : without_b(s);
    EXPECT_EQ(r.out, opening_for(in, false) + want.lines + trailer_end(c.header ? 300 : 11, want.made));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_tree(out.path()), want.tree);
}

INSTANTIATE_TEST_SUITE_P(Fields, FieldsOfText,
                         ::testing::Values(TextFieldsCase{"One", 1, true}, TextFieldsCase{"Two", 2, true},
                                           TextFieldsCase{"Six", 6, true}, TextFieldsCase{"Seven", 7, false},
                                           TextFieldsCase{"AllButTheSizes", 11, false}),
                         [](const ::testing::TestParamInfo<TextFieldsCase>& info) { return info.param.title; });

// A kernel image's string table holds the signatures as words among others:
// 070701, 070702 and 070707 there are junk, so nothing is made of the text
// and the archive after it comes out.
TEST(FieldsOfText, KernelStringTableIsJunk) {
    const char kStrings[] = "070701\0" "070702\0" "070707\0"
                            "no cpio magic\0" "broken padding\0" "junk within compressed archive\0"
                            "symlink too long\0" "out of memory\0" "decompressor failed\0" "write error\0"
                            "read error\0" "bad header in archive";
    std::string table(kStrings, sizeof kStrings);
    table.resize((table.size() + 3) / 4 * 4, '\0');
    ExpectedArchive e;
    e.file("boot.txt", "kernel\n");
    uint64_t table_at = e.archive.size();
    e.archive.raw(table);
    e.lines += skipped_line(table.size(), table_at + table.size());
    e.file("init", "#!/bin/sh\n");
    e.archive.trailer();
    e.made.skipped = table.size();
    ScratchDir in, out;
    ToolResult r = run_on(e.bytes(), in, out, false);

    EXPECT_EQ(r.out, opening_for(in, false) + e.lines + trailer_end(10, e.made));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_tree(out.path()), e.tree);
}

// Where the damaged header's entry ends past the window, a pipe cannot show
// the signature after it, and the header is passed over.
TEST(DamagedSignature, NeedsLookAheadThatOnlyAFileGives) {
    for (bool pipe : {false, true}) {
        Sample s(11, 40000);
        ScratchDir in, out;
        ToolResult r = run_on(patched(s.e.bytes(), s.b, "070711"), in, out, pipe);

        std::string lines = s.e.lines;
        std::map<std::string, std::string> tree = s.e.tree;
        Made made = s.e.made;
        if (pipe) {
            size_t from = lines.find("Extracting: b");
            lines.replace(from, lines.find('\n', from) + 1 - from, skipped_line(s.d - s.b, s.d));
            tree.erase("b");
            made = made + Made{0, 0, 0, s.d - s.b};
            --made.files;
        } else {
            lines = lines_before(lines, "Extracting: b", taken_note(s.b));
        }
        EXPECT_EQ(r.out, opening_for(in, pipe) + lines + trailer_end(pipe ? 11 : 40000, made)) << pipe;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_tree(out.path()), tree);
    }
}

}  // namespace
