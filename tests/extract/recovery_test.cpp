// File data whose claimed end holds no signature: cut at a header a chain
// of sound headers confirms, or taken back from a text-mode transfer; and
// the archives where neither may happen.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "support/archive_builder.h"
#include "support/damage.h"
#include "support/expected_archive.h"
#include "support/expected_lines.h"
#include "support/tool_runner.h"

using namespace testing_support;

namespace {

std::string hex(uint64_t v) {
    char b[32];
    std::snprintf(b, sizeof b, "%llx", static_cast<unsigned long long>(v));
    return b;
}

uint64_t pad4(uint64_t n) { return (n + 3) / 4 * 4; }

std::string cut_note(const std::string& name, uint64_t at, uint64_t kept, uint64_t claimed) {
    return "Note: Data of " + name + " cut at a header at abs " + std::to_string(at) + " " + hex(at) + ", " +
           std::to_string(kept) + " of " + std::to_string(claimed) + " bytes kept \n";
}

std::string crlf_note(const std::string& name, uint64_t read) {
    return "Note: CR LF taken back to LF in " + name + ", " + std::to_string(read) + " bytes read \n";
}

ToolResult run_on(const std::string& bytes, const ScratchDir& in, const ScratchDir& out, bool pipe) {
    if (pipe) return run_tool_fed({"/dev/stdin"}, out.path(), bytes);
    write_file(in / "in.cpio", bytes);
    return run_tool({in / "in.cpio"}, out.path());
}

// --- a larger size: cut at the header a chain confirms --------------------

// Text a, binary b and c, so the claimed end of a lands in b's data or past
// the end of the source.
struct Sample {
    ExpectedArchive e;
    size_t a_data = 0, b = 0, c = 0;
    std::string a_text = text_lines(6, 1);

    explicit Sample(size_t b_size = 300, bool blocks = true) {
        e.file("a", a_text);
        a_data = pad4(110 + 2);
        b = e.archive.size();
        e.file("b", clean_binary(b_size, 2));
        c = e.archive.size();
        e.file("c", "see");
        e.archive.trailer();
        if (blocks) e.archive.pad_to(512);
    }
    std::string with_a_size(uint32_t size) const { return patched(e.bytes(), kFilesizeField, hex_field(size)); }
    std::string a_line(uint64_t size) const { return file_line("a", size, 2, a_data); }
    std::string lines_after_a() const { return e.lines.substr(e.lines.find('\n') + 1); }
};

struct LargerCase {
    const char* title;
    uint32_t extra;  // added to a's size; 0: FFFFFFF0
    size_t b_size;
};

class LargerFileSize : public ::testing::TestWithParam<LargerCase> {};

TEST_P(LargerFileSize, IsCutAtTheNextHeader) {
    const LargerCase& c = GetParam();
    Sample s(c.b_size);
    uint32_t claimed = c.extra ? static_cast<uint32_t>(s.a_text.size()) + c.extra : 0xFFFFFFF0u;
    ScratchDir in, out;
    ToolResult r = run_on(s.with_a_size(claimed), in, out, false);

    EXPECT_EQ(r.out, opening(in / "in.cpio") + s.a_line(claimed) + cut_note("a", s.b, s.a_text.size(), claimed) +
                         s.lines_after_a() + trailer_end(std::max<uint64_t>(claimed, c.b_size), s.e.made));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_tree(out.path()), s.e.tree);
}

INSTANTIATE_TEST_SUITE_P(Claims, LargerFileSize,
                         ::testing::Values(LargerCase{"IntoTheNextData", 0x40, 300},
                                           LargerCase{"PastTwoHeaders", 0x200, 300},
                                           // The claim ends past the window: read ahead.
                                           LargerCase{"PastTheWindow", 0x8000, 70000},
                                           // The chain ends at the trailer and NULs to a block's end.
                                           LargerCase{"PastTheEnd", 0, 300}),
                         [](const ::testing::TestParamInfo<LargerCase>& info) { return info.param.title; });

// Past the end of a source that does not end on a 512-byte block, the chain
// proves nothing: a keeps all that follows and the run stops as before.
TEST(LargerFileSize, PastTheEndOffABlockIsNotCut) {
    Sample s(300, false);
    ASSERT_NE(s.e.bytes().size() % 512, 0u);
    ScratchDir in, out;
    ToolResult r = run_on(s.with_a_size(0xFFFFFFF0u), in, out, false);

    EXPECT_EQ(r.out, opening(in / "in.cpio") + s.a_line(0xFFFFFFF0u) + kP1 + stop_end(Made{}));
    EXPECT_EQ(r.status, 1);
    std::map<std::string, std::string> want{{"a", s.e.bytes().substr(s.a_data)}};
    EXPECT_EQ(read_tree(out.path()), want);
}

// The claimed end lies past the window: a pipe cannot show it, so a keeps
// its claimed bytes (b's header among them) and the scan finds c.
TEST(LargerFileSize, OnAPipeNeedsTheClaimedEndInTheWindow) {
    Sample s(70000);
    uint32_t claimed = static_cast<uint32_t>(s.a_text.size()) + 0x8000;
    ScratchDir in, out;
    ToolResult r = run_on(s.with_a_size(claimed), in, out, true);

    std::string c_line = s.e.lines.substr(s.e.lines.find("Extracting: c"));
    uint64_t passed = s.c - pad4(s.a_data + claimed);
    EXPECT_EQ(r.out, opening("/dev/stdin") + s.a_line(claimed) + skipped_line(passed, s.c) + c_line +
                         trailer_end(claimed, Made{2, 0, 0, passed}));
    EXPECT_EQ(r.status, 0);
    std::map<std::string, std::string> want{{"a", s.e.bytes().substr(s.a_data, claimed)}, {"c", "see"}};
    EXPECT_EQ(read_tree(out.path()), want);
}

// A FIFO whose writer sends `first`, waits until the tool has surely read
// it, then sends `rest` and closes.
struct PacedPipe {
    pid_t writer = -1;
    PacedPipe(const std::string& path, const std::string& first, const std::string& rest) {
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
        // Open before the tool is: a FIFO without a writer reads as empty.
        int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        writer = fork();
        if (writer != 0) {
            close(fd);
            return;
        }
        bool sent = fd >= 0 && write(fd, first.data(), first.size()) == static_cast<ssize_t>(first.size());
        usleep(400000);
        sent = sent && write(fd, rest.data(), rest.size()) == static_cast<ssize_t>(rest.size());
        _exit(sent ? 0 : 1);
    }
    ~PacedPipe() {
        int status = 0;
        EXPECT_EQ(waitpid(writer, &status, 0), writer);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
};

// A pipe that has sent only part of a's data when its header is read: the
// rules wait for the rest of a window before they look, so the cut is the
// one a whole window shows, not one that hangs on how the writer paused.
TEST(LargerFileSize, OnAPipeSendingInPiecesIsCutAsFromAFile) {
    if (windows_mode()) GTEST_SKIP() << "a POSIX FIFO";
    Sample s;
    uint32_t claimed = static_cast<uint32_t>(s.a_text.size()) + 1000;
    std::string archive = s.with_a_size(claimed);
    ScratchDir in, out, out_file;
    ToolResult from_file = run_on(archive, in, out_file, false);
    ToolResult r;
    {
        PacedPipe pipe(in / "fifo", archive.substr(0, s.a_data + 20), archive.substr(s.a_data + 20));
        r = run_tool({in / "fifo"}, out.path(), 20);
    }
    std::string note = cut_note("a", s.b, s.a_text.size(), claimed);
    EXPECT_NE(from_file.out.find(note), std::string::npos) << from_file.out;
    ASSERT_NE(r.out.find("Extracting: "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(r.out.find("Extracting: ")), from_file.out.substr(from_file.out.find("Extracting: ")));
    EXPECT_EQ(r.status, from_file.status);
    EXPECT_EQ(read_tree(out.path()), read_tree(out_file.path()));
}

// Inside unpacked bytes nothing is read ahead, but what the window holds
// still counts: here the whole archive, its end on a 512-byte block.
TEST(LargerFileSize, IsCutInsideACompressedStream) {
    if (std::system("command -v gzip >/dev/null 2>&1") != 0) GTEST_SKIP() << "gzip is not installed";
    Sample s;
    ScratchDir in, out;
    write_file(in / "plain.cpio", s.with_a_size(0xFFFFFFF0u));
    std::string pack = "gzip -9 -n -c < '" + in / "plain.cpio" + "' > '" + in / "in.cpio" + "'";
    ASSERT_EQ(std::system(pack.c_str()), 0);
    uint64_t packed = read_file(in / "in.cpio").size();
    ToolResult r = run_tool({in / "in.cpio"}, out.path());

    std::string lines = s.lines_after_a();
    EXPECT_EQ(r.out, opening(in / "in.cpio") + "Note: gzip data at abs 0 0 holds an archive, unpacking\n" +
                         s.a_line(0xFFFFFFF0u) + cut_note("a", s.b, s.a_text.size(), 0xFFFFFFF0u) + lines +
                         dir_line("TRAILER!!!") + "Note: End of gzip data at abs " + std::to_string(packed) + " " +
                         hex(packed) + ", " + std::to_string(s.e.bytes().size()) + " bytes unpacked\n" +
                         plain_end(0xFFFFFFF0u, s.e.made));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_tree(out.path()), s.e.tree);
}

// An archive inside a file: whole in an intact archive it is plain data;
// cut by the end of the source, its own trailer does not end the file.
struct InnerCase {
    const char* title;
    size_t cut_back;  // bytes taken off the end of the outer archive; 0: intact
};

class InnerArchive : public ::testing::TestWithParam<InnerCase> {};

TEST_P(InnerArchive, IsDataOfTheFileThatHoldsIt) {
    const InnerCase& c = GetParam();
    ExpectedArchive inner;
    inner.dir("x").file("x/y", text_lines(3, 5)).file("z", "070701 zed\r\n");
    inner.archive.trailer().pad_to(512);
    std::string held = inner.bytes() + text_lines(40, 9);
    ExpectedArchive e;
    e.file("first", "1").file("inner.cpio", held).file("last", "L");
    e.archive.trailer().pad_to(512);
    std::string bytes = e.bytes();
    ScratchDir in, out;

    if (c.cut_back == 0) {
        ToolResult r = run_on(bytes, in, out, false);
        EXPECT_EQ(r.out, opening(in / "in.cpio") + e.lines + trailer_end(held.size(), e.made));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_tree(out.path()), e.tree);
        return;
    }
    size_t held_at = bytes.find(inner.bytes());
    size_t cut = held_at + held.size() - c.cut_back;
    ASSERT_NE(cut % 512, 0u);
    ToolResult r = run_on(bytes.substr(0, cut), in, out, false);
    std::string held_line = e.lines.substr(0, e.lines.find("Extracting: last"));
    EXPECT_EQ(r.out, opening(in / "in.cpio") + held_line + kP1 + stop_end(Made{1}));
    EXPECT_EQ(r.status, 1);
    std::map<std::string, std::string> want{{"first", "1"}, {"inner.cpio", bytes.substr(held_at, cut - held_at)}};
    EXPECT_EQ(read_tree(out.path()), want);
}

INSTANTIATE_TEST_SUITE_P(Cuts, InnerArchive,
                         ::testing::Values(InnerCase{"Intact", 0},
                                           // Cut in the text after the inner archive.
                                           InnerCase{"CutAfterIt", 100},
                                           // Cut in the inner archive's own NUL padding.
                                           InnerCase{"CutInItsPadding", 40 * 37 + 120}),
                         [](const ::testing::TestParamInfo<InnerCase>& info) { return info.param.title; });

// --- a text-mode transfer: CR LF taken back to LF -------------------------

struct TextFile {
    std::string name, data;
};

// Every LF of the archive became CR LF; the LF counts are multiples of 4,
// so the headers stay on the archive's alignment and no note adjusts it.
struct Transfer {
    ArchiveBuilder a;
    std::string lines;
    std::map<std::string, std::string> tree;
    uint64_t largest = 0, shift = 0;

    explicit Transfer(const std::vector<TextFile>& files) {
        for (const TextFile& f : files) {
            uint64_t data_at = pad4(a.size() + 110 + f.name.size() + 1);
            a.file(f.name, f.data);
            uint64_t lfs = std::count(f.data.begin(), f.data.end(), '\n');
            lines += file_line(f.name, f.data.size(), f.name.size() + 1, data_at + shift);
            if (lfs) lines += crlf_note(f.name, f.data.size() + lfs);
            shift += lfs;
            tree[f.name] = f.data;
            largest = std::max<uint64_t>(largest, f.data.size());
        }
        a.trailer();
    }
    std::string bytes() const { return with_crlf(a.bytes()); }
};

// A binary with CR LF, lone CRs and LFs, four LFs in all.
std::string binary_with_crs() {
    std::string s = clean_binary(200, 3);
    for (char& c : s)
        if (c == '\n' || c == '\r') c = 'x';
    s.insert(150, "\n\r");
    s.insert(100, "\n\n\r");
    s.insert(70, "\r\r");
    s.insert(50, "\r\n");
    return s;
}

std::vector<TextFile> text_files() {
    return {{"t.txt", text_lines(8, 1)},
            {"w.txt", "dos\r\nlines\r\nfour\r\nof them\r\n"},
            {"b.bin", binary_with_crs()},
            {"n.txt", "no line end here"},
            {"u.txt", text_lines(12, 2)}};
}

TEST(TextTransfer, IsTakenBackFileByFile) {
    Transfer t(text_files());
    ScratchDir in, out;
    ToolResult r = run_on(t.bytes(), in, out, false);

    EXPECT_EQ(r.out, opening(in / "in.cpio") + t.lines + trailer_end(t.largest, Made{t.tree.size()}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_tree(out.path()), t.tree);
}

// One LF puts the next header one byte off: the scan adjusts as for junk.
TEST(TextTransfer, OffTheAlignmentIsAdjustedAsBefore) {
    ArchiveBuilder a;
    a.file("one", "x\ny").file("two", "zz").trailer();
    ScratchDir in, out;
    ToolResult r = run_on(with_crlf(a.bytes()), in, out, false);

    const std::string adjusted = "Note: Absolute file postion pointer was ajusted. Source file is really broken!\n";
    EXPECT_EQ(r.out, opening(in / "in.cpio") + file_line("one", 3, 4, 116) + crlf_note("one", 4) + adjusted +
                         adjusted + adjusted + file_line("two", 2, 4, 240) + trailer_end(3, Made{2}));
    EXPECT_EQ(r.status, 0);
    std::map<std::string, std::string> want{{"one", "x\ny"}, {"two", "zz"}};
    EXPECT_EQ(read_tree(out.path()), want);
}

// A link's text, taken back like any text, still ends at its first NUL.
TEST(TextTransfer, LinkTextEndsAtItsFirstNul) {
    const std::string text = "p\nq\nr\ns\n";
    const std::string data = text + std::string(1, '\0') + "after the NUL";
    ArchiveBuilder a;
    a.typed("l", 0120777, data).file("f", "x").trailer();
    ScratchDir in, out;
    ToolResult r = run_on(with_crlf(a.bytes()), in, out, false);

    EXPECT_NE(r.out.find(crlf_note("l", data.size() + 4)), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(out / "l"), text);
    EXPECT_EQ(read_file(out / "f"), "x");
}

// Windows text files in an intact archive keep their CR LF.
TEST(TextTransfer, IntactCrLfFilesAreLeftAlone) {
    ExpectedArchive e;
    e.file("w.txt", "dos\r\nlines\r\n").file("v.txt", "\r\n\r\n\r\n").file("x.txt", "070701\r\n");
    e.archive.trailer();
    ScratchDir in, out;
    ToolResult r = run_on(e.bytes(), in, out, false);

    EXPECT_EQ(r.out, opening(in / "in.cpio") + e.lines + trailer_end(12, e.made));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_tree(out.path()), e.tree);
}

// A text file whose raw data runs past the window: a pipe cannot see the
// next signature, so that file keeps its claimed raw bytes; the small file
// after it, whole in the window, is still taken back.
TEST(TextTransfer, OnAPipeNeedsTheNextSignatureInTheWindow) {
    std::vector<TextFile> files{{"big.txt", text_lines(1400, 4)}, {"t.txt", text_lines(8, 1)}};
    ASSERT_GT(files[0].data.size(), 40000u);
    Transfer t(files);
    ScratchDir in, out;
    ToolResult r = run_on(t.bytes(), in, out, true);

    // The scan passes over the rest of big.txt: one byte per LF.
    std::string big_note = crlf_note("big.txt", files[0].data.size() + 1400);
    std::string lines = t.lines;
    uint64_t t_header = t.bytes().find("070701", 120);
    lines.replace(lines.find(big_note), big_note.size(), skipped_line(1400, t_header));
    EXPECT_EQ(r.out, opening("/dev/stdin") + lines + trailer_end(t.largest, Made{2, 0, 0, 1400}));
    EXPECT_EQ(r.status, 0);
    std::map<std::string, std::string> want = t.tree;
    want["big.txt"] = with_crlf(files[0].data).substr(0, files[0].data.size());
    EXPECT_EQ(read_tree(out.path()), want);
}

// --- many damaged headers in one source -----------------------------------

enum class Damage { larger_size, signature, size_field, name_size, none };

// Appends entries with one damage each and what extracting them prints.
struct DamagedArchive {
    ArchiveBuilder a;
    std::string lines;
    std::map<std::string, std::string> tree;
    uint64_t largest = 0;

    void file(const std::string& name, const std::string& data, Damage damage) {
        uint64_t at = a.size();
        uint32_t namesize = static_cast<uint32_t>(name.size()) + 1;
        uint64_t data_at = pad4(at + 110 + namesize);
        uint32_t size = static_cast<uint32_t>(data.size());
        EntryFields entry{name, data};
        std::string claimed = hex_field(size + 16);
        if (damage == Damage::larger_size) entry.filesize_field = claimed.c_str();
        if (damage == Damage::signature) entry.magic = "07o701";
        if (damage == Damage::size_field) entry.filesize_field = "zzzzzzzz";
        if (damage == Damage::name_size) entry.namesize_field = "00000000";
        a.entry(entry);
        uint32_t printed_size = damage == Damage::larger_size ? size + 16 : size;
        if (damage == Damage::signature) lines += "Note: Header with a damaged signature taken at abs " +
                                                  std::to_string(at) + " " + hex(at) + "\n";
        if (damage == Damage::size_field)
            lines += "Note: Damaged file size of " + name + " taken as " + std::to_string(size) + " \n";
        if (damage == Damage::name_size)
            lines += "Note: Damaged name size of " + name + " taken as " + std::to_string(namesize) + " \n";
        lines += file_line(name, printed_size, damage == Damage::name_size ? 0 : namesize, data_at);
        if (damage == Damage::larger_size) lines += cut_note(name, a.size(), size, size + 16);
        tree[name] = data;
        largest = std::max<uint64_t>(largest, printed_size);
    }
};

// Every fourth entry is damaged, each kind in turn; all of them come back,
// in one pass over the source.
TEST(ManyDamagedHeaders, AllComeBack) {
    DamagedArchive d;
    const Damage kinds[] = {Damage::larger_size, Damage::signature, Damage::size_field, Damage::name_size};
    for (int i = 0; i < 6000; ++i) {
        std::string data = "file ";
        data.append(std::to_string(i)).append(clean_binary(40 + i % 50, i)).append("end");
        std::string name = "f";
        name.append(std::to_string(i));
        d.file(name, data, i % 4 == 0 ? kinds[(i / 4) % 4] : Damage::none);
    }
    d.a.trailer().pad_to(512);
    ScratchDir in, out;
    ToolResult r = run_on(d.a.bytes(), in, out, false);

    EXPECT_EQ(r.out, opening(in / "in.cpio") + d.lines + trailer_end(d.largest, Made{d.tree.size()}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_tree(out.path()), d.tree);
}

}  // namespace
