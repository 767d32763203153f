// How names with "\" and drive or root prefixes land, on each platform. The
// WindowsNames cases run only against the .exe, the Posix ones only natively.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "support/archive_builder.h"
#include "support/expected_archive.h"
#include "support/tool_runner.h"

using namespace testing_support;

namespace {

// A lone file entry at offset 0: its data starts after the header and the
// name, rounded up to four.
std::string extracting_line(const std::string& name, size_t size) {
    // The 110 bytes are the entry's header and the 1 is the zero byte that ends the name. For
    // "..\x", four characters long, that gives 110 + 5 = 115, which rounds up to 116, or 74 in
    // hex.
    size_t at = (110 + name.size() + 1 + 3) / 4 * 4;
    char hex[32];
    std::snprintf(hex, sizeof hex, "%zx", at);
    // The number after "+" is the name's size with its ending zero counted, so it is one more than
    // the characters shown. The name goes in raw here; callers that need the escaped form swap it
    // in afterwards.
    return "Extracting: " + name + " - " + std::to_string(size) + "+" + std::to_string(name.size() + 1) +
           " bytes, abs " + std::to_string(at) + " " + hex + "\n";
}

// Control bytes are printed as a backslash and three octal digits, and a
// backslash itself doubled.
std::string printed(const std::string& name) {
    std::string out;
    for (unsigned char c : name) {
        // Byte 1 becomes \001 and byte 31 becomes \037. Bytes from 127 up pass through as they
        // are.
        if (c >= 1 && c <= 31) {
            // Room for the backslash, three digits and the ending zero.
            char oct[5];
            std::snprintf(oct, sizeof oct, "\\%03o", c);
            out += oct;
        } else {
            if (c == '\\') out += '\\';
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The sizes and the offset must come from the raw name, so the line is built first and the name's
// text is replaced after. The first match is what gets replaced, so the name must not also occur
// in "Extracting: "; a bare "x" would be found inside that word.
std::string extracting_printed(const std::string& name, size_t size = 4) {
    std::string line = extracting_line(name, size);
    return line.replace(line.find(name), name.size(), printed(name));
}

// The name must come in already escaped, as the callers do with printed() or by writing the
// backslashes doubled.
std::string refused(const std::string& name) {
    return "Error: Unsafe name refused - " + name + " \nAction: Press any key to continue... \n";
}

// Runs `archive` in root/work/out, so a name that climbs two levels would
// show up in root's tree.
struct NestedRun {
    // The archive is written here as well, so in.cpio is part of what tree() returns.
    ScratchDir root;
    std::string out_dir;
    ToolResult result;

    explicit NestedRun(const ArchiveBuilder& archive) {
        out_dir = root / "work/out";
        // The directory has to exist before the run, which uses it as its current directory.
        std::filesystem::create_directories(out_dir);
        write_file(root / "in.cpio", archive.bytes());
        result = run_tool({root / "in.cpio"}, out_dir);
    }
    // Reads the whole of root, so a file that landed in root or in work shows up. Tests that care
    // just about the extracted files read out_dir instead.
    std::map<std::string, std::string> tree() const { return read_tree(root.path()); }
};

}  // namespace

TEST(WindowsNames, BackslashParentsAreRefused) {
    if (!windows_mode()) GTEST_SKIP() << "Windows reading of names";
    // The first, second and fourth names end one level up, in work, once "a" and its ".." cancel
    // out. The third climbs two levels, to root itself. The fourth mixes both separators, so
    // splitting at "/" alone would not show how far it climbs.
    const char* names[] = {"..\\x", "a\\..\\..\\x", "..\\..\\x", "a/..\\..\\x"};
    for (const char* name : names) {
        ArchiveBuilder a;
        a.file(name, "data").trailer();
        NestedRun run(a);
        // The refused entry's line is still printed, with the refusal right after it. The third
        // count is the refused entry, and the 4 is the size of its data although none of it was
        // written.
        EXPECT_EQ(run.result.out, opening(run.root / "in.cpio") + extracting_printed(name) + refused(printed(name)) +
                                      trailer_end(4, {0, 0, 1}))
            << name;
        EXPECT_EQ(run.result.status, 3) << name;
        // The archive and the two directories made by the setup are all that may exist: an escaped
        // file would add "x" or "work/x".
        std::map<std::string, std::string> want{
            {"in.cpio", a.bytes()}, {"work", "<dir>"}, {"work/out", "<dir>"}};
        EXPECT_EQ(run.tree(), want) << name;
    }
}

// Roots and drives are taken off, so the entry lands under the current
// directory; the line shows the name as made.
TEST(WindowsNames, RootsAndDrivesAreRemoved) {
    if (!windows_mode()) GTEST_SKIP() << "Windows reading of names";
    struct Case {
        const char* name;
        const char* made;
        // Keys use "/" whatever separator the name had, while `made` keeps the backslashes because
        // it is compared with printed text.
        std::map<std::string, std::string> tree;
    };
    // A drive goes together with the slashes after it. For the two server names just the leading
    // pair is taken off, so server and share turn into ordinary directories under the current one.
    const Case cases[] = {
        {"C:x", "x", {{"x", "data"}}},
        {"C:\\x", "x", {{"x", "data"}}},
        {"c:/x", "x", {{"x", "data"}}},
        {"\\x", "x", {{"x", "data"}}},
        {"/x", "x", {{"x", "data"}}},
        {"\\\\server\\share\\x", "server\\share\\x",
         {{"server", "<dir>"}, {"server/share", "<dir>"}, {"server/share/x", "data"}}},
        {"//server/share/x", "server/share/x",
         {{"server", "<dir>"}, {"server/share", "<dir>"}, {"server/share/x", "data"}}},
    };
    for (const Case& c : cases) {
        ArchiveBuilder a;
        a.file(c.name, "data").trailer();
        NestedRun run(a);
        // The offset follows the name stored in the archive, not the shortened one. "C:\x" is
        // shown as x but still counts 4 + 1 bytes and puts its data at 116; "\\server\share\x" has
        // 16 characters, so 110 + 17 = 127 rounds up to 128.
        size_t at = (110 + std::string(c.name).size() + 1 + 3) / 4 * 4;
        char hex[32];
        std::snprintf(hex, sizeof hex, "%zx", at);
        std::string line = "Extracting: " + printed(c.made) + " - 4+" + std::to_string(std::string(c.name).size() + 1) +
                           " bytes, abs " + std::to_string(at) + " " + hex + "\n";
        // The note has the same wording when a drive was removed, even for "C:x", which has no
        // slash at all. It comes before the entry's line.
        EXPECT_EQ(run.result.out, opening(run.root / "in.cpio") + "Note: Leading '/' removed from names \n" + line +
                                      trailer_end(4, {1}))
            << c.name;
        EXPECT_EQ(run.result.status, 0) << c.name;
        EXPECT_EQ(read_tree(run.out_dir), c.tree) << c.name;
    }
}

TEST(WindowsNames, RefusedDirectoryIsNotMade) {
    if (!windows_mode()) GTEST_SKIP() << "Windows reading of names";
    ArchiveBuilder a;
    // The second name enters "a" before it climbs out. The expected tree has no work/out/a, so the
    // refusal must come before any parent is made.
    a.dir("..\\d").dir("a\\..\\..\\d").trailer();
    NestedRun run(a);
    // Four backslashes in these literals are two in the text, which is how one backslash of the
    // name is printed. The second entry is still handled after the first is refused, hence a count
    // of 2.
    EXPECT_EQ(run.result.out, opening(run.root / "in.cpio") + "Creating directory: ..\\\\d \n" + refused("..\\\\d") +
                                  "Creating directory: a\\\\..\\\\..\\\\d \n" + refused("a\\\\..\\\\..\\\\d") + trailer_end(0, {0, 0, 2}));
    EXPECT_EQ(run.result.status, 3);
    std::map<std::string, std::string> want{{"in.cpio", a.bytes()}, {"work", "<dir>"}, {"work/out", "<dir>"}};
    EXPECT_EQ(run.tree(), want);
}

TEST(WindowsNames, BackslashSeparatedFileGetsItsParentsMade) {
    if (!windows_mode()) GTEST_SKIP() << "Windows reading of names";
    ArchiveBuilder a;
    a.file("a\\b\\c.txt", "hello").trailer();
    NestedRun run(a);
    // The archive has no entries for a or a\b. Their directories are made on the way and add
    // nothing to the counts, which hold the one file.
    EXPECT_EQ(run.result.out, opening(run.root / "in.cpio") + extracting_printed("a\\b\\c.txt", 5) + trailer_end(5, {1}));
    EXPECT_EQ(run.result.status, 0);
    std::map<std::string, std::string> want{{"a", "<dir>"}, {"a/b", "<dir>"}, {"a/b/c.txt", "hello"}};
    EXPECT_EQ(read_tree(run.out_dir), want);
}

// Devices in any part, in any case, with or without an extension, and with
// the dots and blanks the system trims: refused, nothing made.
const char* const kUnholdable[] = {
    "CON", "con", "Con.txt", "PRN", "prn.x", "AUX", "aux.c", "NUL", "nul.tar.gz", "NUL.", "nul ", "aux .c",
    "COM0", "com1", "dir/com1.txt", "COM9.log", "LPT0", "lpt5", "LPT9.txt", "CONIN$", "conout$.x", "con/x",
    "a/NUL/b",
};
// Streams, wildcards, control bytes, and parts the system would shorten
// into another name: each such byte made "_".
const std::pair<const char*, const char*> kMended[] = {
    {"ab:c", "ab_c"}, {"t/x::$DATA", "t/x__$DATA"}, {"a<b", "a_b"}, {"a>b", "a_b"}, {"a\"b", "a_b"},
    {"a|b", "a_b"}, {"a?b", "a_b"}, {"a*b", "a_b"}, {"a\x01" "b", "a_b"}, {"a\x1f", "a_"}, {"a.", "a_"},
    {"b ", "b_"}, {"d./x", "d_/x"}, {"d /x", "d_/x"}, {"a..", "a._"}, {"...", ".._"}, {"q?/r*.", "q_/r__"},
};
// Lookalikes that are ordinary names on both systems.
const char* const kLookalikes[] = {"CONSOLE", "com10", "lpt", "nul1.txt", "xcon", "COM", "con_x", "auxiliary.c",
                                   "a.b", ".hidden", "d.e/f"};

TEST(WindowsNames, DevicesStreamsAndTrimmedNamesAreRefused) {
    if (!windows_mode()) GTEST_SKIP() << "Windows reading of names";
    for (const char* name : kUnholdable) {
        for (bool directory : {false, true}) {
            SCOPED_TRACE(std::string(directory ? "directory " : "file ") + printed(name));
            ArchiveBuilder a;
            if (directory) a.dir(name);
            else a.file(name, "data");
            // A plain file after the refused entry shows that the run carries on to the next one.
            a.file("after", "x").trailer();
            NestedRun run(a);
            std::string entry = directory ? "Creating directory: " + printed(name) + " \n" : extracting_printed(name);
            // Comparing up to the second entry avoids working out its offset, which depends on the
            // name before it. If that entry is never reached, find() gives npos, the whole output
            // is compared and the check fails.
            EXPECT_EQ(run.result.out.substr(0, run.result.out.find("Extracting: after")),
                      opening(run.root / "in.cpio") + entry + refused(printed(name)));
            // The first argument is the largest file size in the archive, not the sum: 4 when the
            // refused entry is a file with "data", 1 when it is a directory and "after" is the
            // largest.
            EXPECT_NE(run.result.out.find(trailer_end(directory ? 1 : 4, {1, 0, 1})), std::string::npos)
                << run.result.out;
            EXPECT_EQ(run.result.status, 3);
            // Names such as "a/NUL/b" have harmless parents, yet those must not be left behind
            // either.
            std::map<std::string, std::string> want{{"after", "x"}};
            EXPECT_EQ(read_tree(run.out_dir), want);
        }
    }
}

TEST(WindowsNames, BytesTheSystemCannotHoldAreMadeUnderscores) {
    if (!windows_mode()) GTEST_SKIP() << "Windows reading of names";
    for (const auto& [name, made] : kMended) {
        for (bool directory : {false, true}) {
            SCOPED_TRACE(std::string(directory ? "directory " : "file ") + printed(name));
            ArchiveBuilder a;
            if (directory) a.dir(name);
            else a.file(name, "data");
            a.trailer();
            NestedRun run(a);
            // The old name is escaped because it may hold a control byte. The new names in the
            // table have neither control bytes nor backslashes, so they are printed as they stand.
            std::string note = "Note: " + printed(name) + " made as " + made + " \n";
            // One bad byte becomes one underscore, so both names have the same length and the
            // offset worked out from `made` holds for the stored name too: "ab:c" and "ab_c" both
            // give 116.
            std::string entry = directory ? "Creating directory: " + std::string(made) + " \n"
                                          : extracting_line(made, 4);
            // The entry line keeps the archive's name size.
            if (!directory) entry.replace(entry.find("+"), 1 + std::to_string(std::strlen(made) + 1).size(),
                                          "+" + std::to_string(std::strlen(name) + 1));
            EXPECT_EQ(run.result.out.substr(0, run.result.out.find("Creating directory: TRAILER!!!")),
                      opening(run.root / "in.cpio") + note + entry);
            EXPECT_EQ(run.result.status, 0) << run.result.out;
            std::map<std::string, std::string> got = read_tree(run.out_dir);
            // A missing name yields an empty string here, which matches neither expected value, so
            // the check also fails when nothing was made.
            EXPECT_EQ(got[made], directory ? "<dir>" : "data");
        }
    }
}

// The file system does not tell case apart: a name spelled otherwise lands
// on what is there, and says so.
TEST(WindowsNames, NamesDifferingInCaseAreOneFileAndSaySo) {
    if (!windows_mode()) GTEST_SKIP() << "Windows reading of names";
    ArchiveBuilder a;
    a.file("Read.Me", "first").file("READ.me", "second").dir("Lib").dir("lib").file("lib/x", "x").trailer();
    NestedRun run(a);
    // The first file's data starts at 120 and its 5 bytes end at 125, padded to 128. The second
    // header and name take 118 more, giving 246, which rounds up to 248, or f8.
    EXPECT_NE(run.result.out.find("Extracting: READ.me - 6+8 bytes, abs 248 f8\n"
                                  "Note: Read.Me and READ.me are one file here \n"),
              std::string::npos)
        << run.result.out;
    EXPECT_NE(run.result.out.find("Creating directory: lib \nNote: Lib and lib are one file here \n"),
              std::string::npos)
        << run.result.out;
    // A file whose parent directory is merely spelled otherwise must not be reported as a clash of
    // its own.
    EXPECT_EQ(run.result.out.find("Note: Lib and lib/x"), std::string::npos) << run.result.out;
    EXPECT_EQ(run.result.status, 0);
    // The spelling made first stays on disk, while the content comes from the later entry.
    std::map<std::string, std::string> want{{"Read.Me", "second"}, {"Lib", "<dir>"}, {"Lib/x", "x"}};
    EXPECT_EQ(read_tree(run.out_dir), want);
}

TEST(WindowsNames, LookalikesOfDevicesAreOrdinaryFiles) {
    if (!windows_mode()) GTEST_SKIP() << "Windows reading of names";
    for (const char* name : kLookalikes) {
        SCOPED_TRACE(name);
        ArchiveBuilder a;
        a.file(name, "data").trailer();
        NestedRun run(a);
        // None of these names holds a backslash or a control byte, so the raw line is already the
        // printed one.
        EXPECT_EQ(run.result.out, opening(run.root / "in.cpio") + extracting_line(name, 4) + trailer_end(4, {1}));
        std::map<std::string, std::string> want{{name, "data"}};
        // "d.e/f" is the one name in the list with a slash, so its parent can be written out here.
        if (std::strchr(name, '/')) want["d.e"] = "<dir>";
        EXPECT_EQ(read_tree(run.out_dir), want);
    }
}

// Past MAX_PATH (and 248 for a directory) the names still extract, through
// the long form of the full path.
TEST(WindowsNames, PathsPastMaxPathExtract) {
    if (!windows_mode()) GTEST_SKIP() << "Windows path limits";
    std::string dir;
    for (int i = 0; i < 10; ++i) dir += std::string(29, static_cast<char>('a' + i)) + "/";  // 300 characters
    ExpectedArchive e;
    // "y" has no entry of its own, so a parent beyond the limit has to be made as well. These
    // calls gather the expected lines, counts and tree next to the bytes.
    e.dir(dir + "sub").file(dir + "x.txt", "deep").file(dir + "y/z.txt", "deeper");
    e.archive.trailer();
    ScratchDir in, out;
    write_file(in / "in.cpio", e.bytes());

    ToolResult r = run_tool({in / "in.cpio"}, out.path());

    EXPECT_EQ(r.out, opening(in / "in.cpio") + e.lines + trailer_end(6, e.made));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_tree(out.path()), e.tree);
}

// Nor is any byte of them mended.
TEST(PosixNames, WindowsDeviceAndStreamNamesAreOrdinaryFileNames) {
    if (windows_mode()) GTEST_SKIP() << "POSIX reading of names";
    // The same tables that are refused or mended on Windows are used here, so a name added to them
    // is tested on both platforms.
    std::vector<const char*> names(std::begin(kUnholdable), std::end(kUnholdable));
    for (const auto& mended : kMended) names.push_back(mended.first);
    for (const char* name : names) {
        if (std::strchr(name, '/')) continue;  // parents of their own; the plain forms say enough
        SCOPED_TRACE(printed(name));
        ArchiveBuilder a;
        a.file(name, "data").trailer();
        NestedRun run(a);
        EXPECT_EQ(run.result.out,
                  opening(run.root / "in.cpio") + extracting_printed(name) + trailer_end(4, {1}));
        // The key is the raw name: escaping applies to the printed line, and a control byte
        // reaches the disk unchanged.
        std::map<std::string, std::string> want{{name, "data"}};
        EXPECT_EQ(read_tree(run.out_dir), want);
    }
}

TEST(PosixNames, BackslashAndDriveNamesAreOrdinaryFileNames) {
    if (windows_mode()) GTEST_SKIP() << "POSIX reading of names";
    // A backslash does not separate parts here, so "..\x" is a single file name of four characters
    // and climbs nowhere, and "C:" is part of the name. No root note is expected and no
    // directories are made.
    const char* names[] = {"..\\x", "a\\..\\..\\x", "C:x", "C:\\x", "\\x", "\\\\server\\x", "a\\b\\c.txt"};
    for (const char* name : names) {
        ArchiveBuilder a;
        a.file(name, "data").trailer();
        NestedRun run(a);
        EXPECT_EQ(run.result.out, opening(run.root / "in.cpio") + extracting_printed(name) + trailer_end(4, {1})) << name;
        EXPECT_EQ(run.result.status, 0) << name;
        std::map<std::string, std::string> want{{name, "data"}};
        EXPECT_EQ(read_tree(run.out_dir), want) << name;
    }
}

// --- UTF-8 names --------------------------------------------------------------
// The Windows build makes a name of strict UTF-8 through the wide calls, and
// Wine hands the wide name to Linux as UTF-8: either build leaves the very
// bytes in the tree. Lines show the archive's bytes on a pipe, as before.

namespace {

// Characters of two, three and four bytes (the last a surrogate pair in
// UTF-16), the ends of each length among them.
const char* const kUtf8Names[] = {
    "etc/ssl/certs/NetLock_Arany_=Class_Gold=_F\xc5\x91tan\xc3\xbas\xc3\xadtv\xc3\xa1ny.crt",
    "\xe6\x96\x87\xe5\xad\x97.txt",
    "\xf0\x9f\x98\x80",
    "\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbd\xf0\x90\x80\x80\xf4\x8f\xbf\xbf",
};

const char* const kRepertoire = "r\xc3\xa9pertoire";  // répertoire

int64_t mtime_of(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_mtime) : -1;
}

std::map<std::string, std::string> with_parents(const std::string& name, const std::string& data) {
    std::map<std::string, std::string> tree{{name, data}};
    for (size_t i = name.find('/'); i != std::string::npos; i = name.find('/', i + 1))
        tree[name.substr(0, i)] = "<dir>";
    return tree;
}

}  // namespace

TEST(Utf8EntryNames, AreMadeAsTheyStand) {
    for (const char* name : kUtf8Names) {
        SCOPED_TRACE(name);
        ArchiveBuilder a;
        a.file(name, "data").trailer();
        NestedRun run(a);
        EXPECT_EQ(run.result.out, opening(run.root / "in.cpio") + extracting_line(name, 4) + trailer_end(4, {1}));
        EXPECT_EQ(run.result.status, 0);
        EXPECT_EQ(read_tree(run.out_dir), with_parents(name, "data"));
    }
}

// Made parts of a directory's name are found again by every later entry.
TEST(Utf8EntryNames, DirectoryHoldsItsEntries) {
    std::string dir = kRepertoire;
    ExpectedArchive e;
    e.dir(dir).file(dir + "/\xe6\x96\x87.txt", "data").dir(dir + "/\xf0\x9f\x98\x80");
    e.file(dir + "/\xf0\x9f\x98\x80/\xce\xa9", "omega").file(dir + "/sous/x", "x");
    e.archive.trailer();
    ScratchDir in, out;
    write_file(in / "in.cpio", e.bytes());

    ToolResult r = run_tool({in / "in.cpio"}, out.path());

    EXPECT_EQ(r.out, opening(in / "in.cpio") + e.lines + trailer_end(5, e.made));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_tree(out.path()), e.tree);
}

// Links, a second entry of one name (which a link set's new file replaces,
// through a name of its own beside it) and times all find the name made.
TEST(Utf8EntryNames, LinksSecondEntriesAndTimesFindTheName) {
    std::string dir = kRepertoire;
    std::string alpha = dir + "/\xce\xb1", kanji = dir + "/\xe6\x96\x87", twice = dir + "/\xf0\x9f\x98\x80";
    EntryFields d{dir, ""};
    d.mtime = 1000000000;
    EntryFields last{twice, "two"};
    last.mtime = 1200000000;
    ArchiveBuilder a;
    std::string lines = dir_line(dir);
    // The entry's line as it is added: its data starts after the header and name, rounded up to four.
    auto line = [&a, &lines](const std::string& name, size_t size) {
        lines += file_line(name, size, name.size() + 1, (a.size() + 110 + name.size() + 1 + 3) / 4 * 4);
    };
    a.entry(d);
    line(alpha, 0);
    a.linked(alpha, 7, 2);
    line(kanji, 4);
    a.linked(kanji, 7, 2, "data");
    lines += "Note: " + alpha + " linked to " + kanji + " \n";
    line(kanji, 5);
    a.file(kanji, "again");
    line(twice, 3);
    a.file(twice, "one");
    line(twice, 3);
    a.entry(last).trailer();
    ScratchDir in, out;
    write_file(in / "in.cpio", a.bytes());

    ToolResult r = run_tool({"-p", in / "in.cpio"}, out.path());

    EXPECT_EQ(r.out, opening(in / "in.cpio") + lines + trailer_end(5, {5, 1}));
    EXPECT_EQ(r.status, 0);
    std::map<std::string, std::string> want{{dir, "<dir>"}, {alpha, "data"}, {kanji, "again"}, {twice, "two"}};
    EXPECT_EQ(read_tree(out.path()), want);
    EXPECT_EQ(mtime_of(out / twice), 1200000000);
    EXPECT_EQ(mtime_of(out / dir), 1000000000);
}

// A name, or a part of one, that is no strict UTF-8 is taken in the ANSI code
// page as before: 1252 in the locale tests/windows/run_suite.sh gives Wine,
// which hands it to Linux as UTF-8. Mending and its note stay as they were.
TEST(WindowsNames, NamesThatAreNoUtf8AreTakenInTheCodePage) {
    if (!windows_mode()) GTEST_SKIP() << "Windows code pages";
    struct Case {
        const char* name;
        const char* made;  // as Linux shows it
        const char* mended = nullptr;
    };
    const Case cases[] = {
        {"caf\xe9.txt", "caf\xc3\xa9.txt"},                          // Latin-1
        {"\xc0\x80x", "\xc3\x80\xe2\x82\xacx"},                     // an overlong NUL: À€
        {"\xed\xa0\x80.s", "\xc3\xad\xc2\xa0\xe2\x82\xac.s"},       // a surrogate: í, NBSP, €
        {"\xf4\xbf\xbf\xbf", "\xc3\xb4\xc2\xbf\xc2\xbf\xc2\xbf"},   // past U+10FFFF
        {"\xc3\xa9\xe9", "\xc3\x83\xc2\xa9\xc3\xa9"},               // é and a stray byte: the whole part
        {"caf\xe9?", "caf\xc3\xa9_", "caf\xe9_"},
        {"\xc5\x90/\xe9", "\xc5\x90/\xc3\xa9"},                     // Ő from UTF-8 holds é from 1252
        {"\xe9/\xc5\x90", "\xc3\xa9/\xc5\x90"},                     // and the other way round
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(printed(c.name));
        ArchiveBuilder a;
        a.file(c.name, "data").trailer();
        NestedRun run(a);
        std::string lines = extracting_printed(c.name);
        if (c.mended) {
            std::string entry = extracting_line(c.mended, 4);
            entry.replace(entry.find("+"), 1 + std::to_string(std::strlen(c.mended) + 1).size(),
                          "+" + std::to_string(std::strlen(c.name) + 1));
            lines = "Note: " + printed(c.name) + " made as " + c.mended + " \n" + entry;
        }
        EXPECT_EQ(run.result.out, opening(run.root / "in.cpio") + lines + trailer_end(4, {1}));
        EXPECT_EQ(run.result.status, 0);
        EXPECT_EQ(read_tree(run.out_dir), with_parents(c.made, "data"));
    }
}

// The file system tells no case apart beyond ASCII either, and the note
// shows the earlier spelling as it was made.
TEST(WindowsNames, Utf8NamesDifferingInCaseAreOneFileAndSaySo) {
    if (!windows_mode()) GTEST_SKIP() << "Windows reading of names";
    ArchiveBuilder a;
    a.file("\xc5\x90.txt", "first").file("\xc5\x91.txt", "second");              // Ő.txt, ő.txt
    a.dir("\xce\x94ir").dir("\xce\xb4IR").file("\xce\xb4IR/x", "x").trailer();  // Δir, δIR
    NestedRun run(a);
    EXPECT_NE(run.result.out.find("Extracting: \xc5\x91.txt - 6+7 bytes, abs 248 f8\n"
                                  "Note: \xc5\x90.txt and \xc5\x91.txt are one file here \n"),
              std::string::npos)
        << run.result.out;
    EXPECT_NE(run.result.out.find("Creating directory: \xce\xb4IR \n"
                                  "Note: \xce\x94ir and \xce\xb4IR are one file here \n"),
              std::string::npos)
        << run.result.out;
    EXPECT_EQ(run.result.status, 0);
    std::map<std::string, std::string> want{{"\xc5\x90.txt", "second"}, {"\xce\x94ir", "<dir>"}, {"\xce\x94ir/x", "x"}};
    EXPECT_EQ(read_tree(run.out_dir), want);
}
