// Options against the tools they are modelled on: the listing against
// cpio -t and -tv, the patterns against bsdtar, the data of -O against
// cpio --to-stdout, and -C against cpio -id.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <algorithm>
#include <sstream>

#include "support/archive_builder.h"
#include "support/case_names.h"
#include "support/expected_archive.h"
#include "support/expected_lines.h"
#include "support/shell_output.h"
#include "support/system_reason.h"
#include "support/tool_runner.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

constexpr unsigned long kInvalidName = 123;  // Windows's number for a name with a wildcard

// A small initrd-like tree: directories, files, an empty file, a symbolic
// link and names that patterns tell apart.
void make_tree(const ScratchDir& tree) {
    fs::create_directories(tree / "etc/ssh");
    fs::create_directories(tree / "usr/bin");
    // A second etc, below another directory, tells a pattern that matches from the start of a name
    // from one that matches at a later component.
    fs::create_directories(tree / "lib/etc");
    write_file(tree / "init", "#!/bin/sh\necho init\n");
    write_file(tree / "etc/hostname", "box\n");
    write_file(tree / "etc/ssh/sshd.conf", "Port 22\n");
    write_file(tree / "lib/etc/x.conf", "x=1\n");
    // The 40000 bytes are counted on again where the output of -O is checked, both in the sum and
    // in the line for this file.
    write_file(tree / "usr/bin/busybox", binary_data(40000, 7));
    write_file(tree / "empty", "");
    fs::create_symlink("busybox", tree / "usr/bin/sh");
}

// GNU cpio's archive of the tree, names relative to it, in sorted order.
std::string cpio_archive(const ScratchDir& tree, const std::string& archive) {
    // `%P` drops the leading "./" and `-mindepth 1` leaves out the root itself. Sorting puts a
    // directory before what it holds. The archive must lie outside the tree, or find could list it
    // too, and its path must be absolute because of the cd.
    shell_output("cd " + sh_quoted(tree.path()) + " && find . -mindepth 1 -printf '%P\\n' | sort | cpio -o -H newc --quiet > " +
                 sh_quoted(archive));
    return read_file(archive);
}

// Gives each test a fresh tree and cpio's archive of it. The expected results come from running
// the other tools on that same archive, so most tests here hold no lists of their own.
class OptionsAgainstPeers : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp returns before the tree is made and also keeps the test body from
        // running.
        if (windows_mode()) GTEST_SKIP() << "the peers run here, the archive is made by them";
        if (!have("cpio") || !have("bsdtar") || !have("gzip")) GTEST_SKIP() << "cpio, bsdtar or gzip missing";
        make_tree(tree);
        archive = in / "tree.cpio";
        cpio_archive(tree, archive);
    }
    // `tree` is what gets archived, `in` holds the archives, and `out` is the directory the tool
    // runs in, empty at the start.
    ScratchDir tree, in, out;
    std::string archive;
};

TEST_F(OptionsAgainstPeers, ListIsCpioTAcrossEveryPartAndStream) {
    std::string names = shell_output("cpio -t --quiet < " + sh_quoted(archive));
    // The same archive twice more: glued on plain, and as a gzip stream.
    std::string image = in / "image";
    // The order is plain, plain, gzip. The second copy is reached only by going on after a
    // trailer, the third only by unpacking.
    shell_output("cat " + sh_quoted(archive) + " " + sh_quoted(archive) + " > " + sh_quoted(image) + " && gzip -c " +
                 sh_quoted(archive) + " >> " + sh_quoted(image));

    for (const char* option : {"-t", "--list"}) {
        ToolResult r = run_tool({option, image}, out.path());

        EXPECT_EQ(r.status, 0) << r.err;
        // One list for each of the three copies, in source order and with nothing between them.
        EXPECT_EQ(r.out, names + names + names);
        // The lines go aside, so standard output is nothing but names.
        EXPECT_EQ(r.err.rfind(kBanner, 0), 0u) << r.err;
        EXPECT_NE(r.err.find("Note: gzip data at abs"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Extracting: "), std::string::npos) << r.err;
        EXPECT_TRUE(read_tree(out.path()).empty());
    }
}

// Column for column what cpio -tv prints, both in one time zone.
TEST_F(OptionsAgainstPeers, VerboseListIsCpioTv) {
    // Must come before the first command and live to the end of the test, so that cpio and each
    // run of the tool print their times under the same zone.
    UtcZone utc;
    std::string want = shell_output("cpio -tv --quiet < " + sh_quoted(archive));
    // Makes sure that cpio really listed the tree, link target included; otherwise two empty
    // outputs could agree and prove nothing.
    ASSERT_NE(want.find(" usr/bin/sh -> busybox\n"), std::string::npos) << want;

    // Only the first list names its type: it fixes the element type to which the bare braces after
    // it are converted.
    for (std::vector<std::string> args : {std::vector<std::string>{"-tv", archive}, {"-t", "-v", archive},
                                          {"--list", "--verbose", archive}}) {
        ToolResult r = run_tool(args, out.path());

        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, want);
    }
}

// Each set of patterns is used twice, for a listing that must equal bsdtar's and for an extraction
// whose summary must count the same names.
TEST_F(OptionsAgainstPeers, IncludeAndExcludeTakeWhatBsdtarTakes) {
    using Patterns = std::vector<std::pair<const char*, const char*>>;
    const Patterns cases[] = {
        {{"--include", "etc"}},
        {{"--include", "etc/*"}},
        {{"--include", "*.conf"}},
        {{"--include", "./usr/bin/s?"}},
        {{"--include", "etc/ssh/"}},
        {{"--include", "[ei]*"}},
        {{"--exclude", "etc"}},
        {{"--exclude", "*.conf"}},
        {{"--exclude", "[!e]*"}},
        {{"--include", "etc"}, {"--include", "usr"}, {"--exclude", "*ssh*"}},
        {{"--include", "nothing"}},
    };
    for (const Patterns& patterns : cases) {
        std::string bsdtar = "bsdtar -tf " + sh_quoted(archive);
        std::vector<std::string> args{"-t"};
        std::string title;
        for (const auto& [option, pattern] : patterns) {
            // Both command lines get the same options in the same order, so a difference in the
            // lists can only come from how the patterns are read.
            bsdtar += std::string(" ") + option + " " + sh_quoted(pattern);
            args.insert(args.end(), {option, pattern});
            title += std::string(option) + " " + pattern + " ";
        }
        // bsdtar complains of an include that matched nothing; its list stands.
        std::string want = shell_output(bsdtar + " 2>/dev/null; true");
        args.push_back(archive);

        ToolResult listed = run_tool(args, out.path());
        // Takes away the leading "-t", which turns the same command from listing into extracting.
        args.erase(args.begin());
        ToolResult made = run_tool(args, out.path());

        EXPECT_EQ(listed.out, want) << title;
        EXPECT_EQ(listed.status, 0) << title;
        // What is passed over is not counted as not made.
        Made m;
        // Looks up each listed name in the tree to learn whether it counts as a directory or a
        // file. symlink_status does not follow links, so usr/bin/sh counts as a file, which is how
        // it is made by default. For the pattern "nothing" both counts stay 0 and the run still
        // succeeds.
        std::istringstream names(want);
        for (std::string name; std::getline(names, name);)
            ++(fs::is_directory(fs::symlink_status(tree / name)) ? m.dirs : m.files);
        EXPECT_NE(made.out.find(summary_line(m)), std::string::npos) << title << made.out;
        EXPECT_EQ(made.status, 0) << title;
        // The next patterns must start from an empty directory, and it has to exist again because
        // the tool is run in it.
        fs::remove_all(out.path());
        fs::create_directory(out.path());
    }
}

TEST_F(OptionsAgainstPeers, ToStdoutWritesWhatCpioWrites) {
    std::string want = shell_output("cpio -i --to-stdout --quiet < " + sh_quoted(archive));
    // busybox, etc/hostname, sshd.conf, x.conf and init, 40036 bytes together. The empty file adds
    // nothing, and the 7 bytes of the link's target are not part of the output.
    ASSERT_EQ(want.size(), 40000u + 4 + 8 + 4 + 20);

    for (const char* option : {"-O", "--to-stdout"}) {
        ToolResult r = run_tool({option, archive}, out.path());

        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, want);
        // 16 is the length of the name, 15 characters, with its NUL. The line is looked for on
        // standard error, since standard output carries the data.
        EXPECT_NE(r.err.find("Extracting: usr/bin/busybox - 40000+16 bytes"), std::string::npos) << r.err;
        EXPECT_TRUE(read_tree(out.path()).empty());
    }
    // With a selection, only its files.
    ToolResult r = run_tool({"-O", "--include", "etc/hostname", archive}, out.path());
    EXPECT_EQ(r.out, "box\n");
}

TEST_F(OptionsAgainstPeers, DirectoryIsMadeAndGetsWhatCpioMakes) {
    ScratchDir by_cpio;
    shell_output("cd " + sh_quoted(by_cpio.path()) + " && cpio -id --quiet < " + sh_quoted(archive));
    // Links are files holding their text unless asked otherwise.
    fs::remove(by_cpio / "usr/bin/sh");
    // The link has to be gone by now, or an ordinary write to this name would go through it into
    // usr/bin/busybox.
    write_file(by_cpio / "usr/bin/sh", "busybox");

    // Short and long option, each with its value as a separate argument and attached. Neither new
    // nor new/deep exists yet, so the parent has to be made too.
    for (std::vector<std::string> args : {std::vector<std::string>{"-C", "new/deep"}, {"-Cnew/deep"},
                                          {"--directory", "new/deep"}, {"--directory=new/deep"}}) {
        args.push_back(archive);
        ToolResult r = run_tool(args, out.path());

        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(read_tree(out / "new/deep"), read_tree(by_cpio.path()));
        // Read from the top this time, to show that nothing was made beside "new".
        auto all = read_tree(out.path());
        EXPECT_EQ(all.count("new"), 1u);
        for (const auto& [name, bytes] : all) EXPECT_EQ(name.rfind("new", 0), 0u) << name;
        // Without this, the later spellings would find the directory in place and no longer show
        // that it is made.
        fs::remove_all(out / "new");
    }
}

// The two names meet different ends: "../up.txt" is refused, which gives status 3, while
// "/abs.txt" loses its leading slash and lands in dest.
TEST(Options, DirectoryKeepsEveryNameBeneathIt) {
    ScratchDir in, out;
    std::string archive = in / "a.cpio";
    write_file(archive, ArchiveBuilder().file("../up.txt", "x").file("/abs.txt", "y").trailer().bytes());
    fs::create_directory(out / "dest");

    ToolResult r = run_tool({"-C", "dest", archive}, out.path());

    EXPECT_NE(r.out.find("Error: Unsafe name refused - ../up.txt \n"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 3) << r.out;
    // The tree is read from above dest, so an up.txt that had climbed out would show here.
    std::map<std::string, std::string> want{{"dest", "<dir>"}, {"dest/abs.txt", "y"}};
    EXPECT_EQ(read_tree(out.path()), want);
}

TEST(Options, DirectoryThatCannotBeMadeIsAFatalStop) {
    ScratchDir in, out;
    std::string archive = in / "a.cpio";
    write_file(archive, ArchiveBuilder().file("a.txt", "x").trailer().bytes());
    // A regular file where "file/sub" needs a directory, so the destination cannot be made.
    write_file(out / "file", "in the way");

    ToolResult r = run_tool({"-C", "file/sub", archive}, out.path());

    EXPECT_NE(r.out.find("Error: Directory can not be created - "), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 1);
    // Only the file written above is left: the entry was not extracted into the starting directory
    // instead.
    EXPECT_EQ(read_tree(out.path()).size(), 1u);
}

// The data of a hard-link set comes on its last member, which the pattern
// leaves out: the members taken still get it, as cpio -i gives it them.
TEST(Options, IncludedLinksGetTheDataOfAMemberLeftOut) {
    ScratchDir in, out;
    std::string archive = in / "a.cpio";
    write_file(archive, ArchiveBuilder().linked("x/a", 7, 3).linked("x/b", 7, 3).linked("y/c", 7, 3, "data\n").trailer().bytes());

    ToolResult r = run_tool({"--include", "x/*", archive}, out.path());

    // The third line stands at y/c's place in the archive but names x/a, the first member taken,
    // because the data goes there. Its position follows from the headers: 232 + 110 + 4 = 346,
    // rounded up to 348. y/c itself is mentioned nowhere.
    EXPECT_EQ(r.out, std::string(kBanner) + "Note: Source file - " + archive + " \nNote: Opened Handle 3 \n" +
                         "Extracting: x/a - 0+4 bytes, abs 116 74\nExtracting: x/b - 0+4 bytes, abs 232 e8\n" +
                         "Extracting: x/a - 5+4 bytes, abs 348 15c\nNote: x/b linked to x/a \n" +
                         trailer_end(5, {2, 0}));
    EXPECT_EQ(r.status, 0);
    std::map<std::string, std::string> want{{"x", "<dir>"}, {"x/a", "data\n"}, {"x/b", "data\n"}};
    EXPECT_EQ(read_tree(out.path()), want);
    // Equal bytes could also come from two copies; this shows that both names are one file.
    EXPECT_TRUE(fs::equivalent(out / "x/a", out / "x/b"));
}

std::string good_archive() { return ArchiveBuilder().dir("d").file("d/a.txt", "abc").trailer().bytes(); }

// The lines for good_archive after the banner. The file's data is at 232: the directory's header
// and name take 110 + 2 = 112 bytes, the next ones 110 + 8, and 230 is rounded up to a multiple of
// four.
std::string good_lines(const std::string& source, const std::string& handle = "3") {
    return "Note: Source file - " + source + " \nNote: Opened Handle " + handle +
           " \nCreating directory: d \nExtracting: d/a.txt - 3+8 bytes, abs 232 e8\n" + trailer_end(3, {1, 1});
}

TEST(Options, DashReadsStandardInput) {
    ScratchDir out;

    ToolResult r = run_tool_fed({"-"}, out.path(), good_archive());

    // Standard input is already open as descriptor 0, so that number is shown in place of a newly
    // opened 3, and "-" stands as the source's name.
    EXPECT_EQ(r.out, kBanner + good_lines("-", windows_mode() ? "3" : "0"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(out / "d/a.txt"), "abc");
}

// A file named like an option is a source, as `--help` always was, and
// after `--` anything is.
TEST(Options, FileNamedLikeAnOptionIsTheSource) {
    for (std::vector<std::string> args : {std::vector<std::string>{"-t"}, {"--", "-t"}, {"-q", "--", "-t"}}) {
        ScratchDir out;
        // Lies where the tool runs, so a bare "-t" finds it. In the first case it is this file
        // that makes "-t" a source and not the request for a list.
        write_file(out / "-t", good_archive());

        ToolResult r = run_tool(args, out.path());

        EXPECT_EQ(r.status, 0) << r.out;
        // With -q most lines are left out, so the full text is compared for the first two only.
        // The extracted file, checked for each, shows that no listing was made instead.
        if (args.size() < 3) {
            EXPECT_EQ(r.out, kBanner + good_lines("-t"));
        }
        EXPECT_EQ(read_file(out / "d/a.txt"), "abc");
    }
}

// Options after the source are options too, unless a file has that name or
// `--` came first; what is left is the translator and ignore_errors as ever.
TEST(Options, AfterTheSourceAreTakenAsOptions) {
    struct Case {
        std::vector<std::string> args;
        // Empty when the run must extract nothing.
        std::string made_in;  // where d/a.txt is made
        int status;
    };
    const std::vector<Case> cases{
        {{"a.cpio", "-C", "out"}, "out", 0},
        {{"a.cpio", "--directory=out"}, "out", 0},
        {{"a.cpio", "-q", "-Cout"}, "out", 0},
        {{"a.cpio", "--threads", "1", "-C", "out"}, "out", 0},
        // A file of that name is an operand: the translator, of 3 bytes.
        {{"a.cpio", "-t"}, "", 255},
        // After `--` everything is an operand.
        {{"--", "a.cpio", "-C"}, "", 255},
        // An option whose value makes no sense is misuse, wherever it stands.
        {{"a.cpio", "--threads", "none"}, "", 2},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        write_file(dir / "a.cpio", good_archive());
        // Present in each case but named only by the second, where it is taken as a translator and
        // is too short to be one.
        write_file(dir / "-t", "abc");

        ToolResult r = run_tool(c.args, dir.path());

        std::string shown = c.args[0] + " " + c.args[1];
        EXPECT_EQ(r.status, c.status) << shown << "\n" << r.out;
        if (!c.made_in.empty()) {
            EXPECT_EQ(read_file(dir / (c.made_in + "/d/a.txt")), "abc") << shown;
        }
        // Holds for each case: with -C nothing may appear beside the archive, and a failed run
        // must not have begun to extract.
        EXPECT_FALSE(std::filesystem::exists(dir / "d")) << shown;
    }
}

// What has an entry's name already stays with -k, and with
// --keep-newer-files unless the entry is newer; kept on purpose, no loss.
TEST(Options, KeepOldAndNewerFiles) {
    struct Case {
        std::vector<std::string> options;
        // Whether the text there before the run must survive it.
        bool old_kept, new_kept;  // a file older than its entry, one newer
    };
    for (const Case& c : {Case{{}, false, false}, Case{{"-k"}, true, true}, Case{{"--keep-old-files"}, true, true},
                          Case{{"--keep-newer-files"}, false, true}}) {
        // The outcome and the notes must be the same with one thread and with several.
        for (const char* threads : {"1", "4"}) {
            ArchiveBuilder a;
            a.dir("d").file("d/old", "from the archive").file("d/new", "from the archive").file("d/fresh", "F");
            a.trailer();
            ScratchDir dir, out;
            write_file(dir / "a.cpio", a.bytes());
            std::filesystem::create_directory(out / "d");
            write_file(out / "d/old", "there before");
            write_file(out / "d/new", "there before");
            // The builder's entries carry time 0: one file is made older still
            // (1969), the other is as new as now.
            struct timespec times[2] = {{-100, 0}, {-100, 0}};
            // Set after the file is written, since writing gives it the current time. Both the
            // access and the modification time are moved.
            ASSERT_EQ(utimensat(AT_FDCWD, (out / "d/old").c_str(), times, 0), 0);
            std::vector<std::string> args = c.options;
            args.insert(args.end(), {"--threads", threads, dir / "a.cpio"});

            ToolResult r = run_tool(args, out.path());

            std::string title = (c.options.empty() ? std::string("none") : c.options[0]) + " " + threads;
            EXPECT_EQ(r.status, 0) << title << "\n" << r.out;
            EXPECT_EQ(read_file(out / "d/old"), c.old_kept ? "there before" : "from the archive") << title;
            EXPECT_EQ(read_file(out / "d/new"), c.new_kept ? "there before" : "from the archive") << title;
            EXPECT_EQ(read_file(out / "d/fresh"), "F") << title;
            // Comparing the search result with the flag checks both ways: the note must be there
            // when the file is kept and absent when it is replaced.
            EXPECT_EQ(r.out.find("Note: d/old exists, kept \n") != std::string::npos, c.old_kept) << title << r.out;
            EXPECT_EQ(r.out.find("Note: d/new exists, kept \n") != std::string::npos, c.new_kept) << title << r.out;
            // Three files less those kept: 3 by default, 1 with -k, 2 with --keep-newer-files. The
            // directory counts as made although it was there before, and kept files are not
            // counted as not made.
            unsigned long made = 3 - (c.old_kept ? 1 : 0) - (c.new_kept ? 1 : 0);
            EXPECT_NE(r.out.find("Note: Made " + std::to_string(made) + " files and 1 directories, 0 entries not made"),
                      std::string::npos)
                << title << r.out;
        }
    }
}

// A wildcard where the translator stands was meant to pick entries.
TEST(Options, WildcardTranslatorPointsToInclude) {
    const std::string hint = "Note: To pick entries by name use --include PATTERN \n";
    // Neither name exists, so both runs fail with 255; only the one with a wildcard may give the
    // hint.
    for (const char* second : {"etc/*", "missing-table"}) {
        ScratchDir dir;
        write_file(dir / "a.cpio", good_archive());

        ToolResult r = run_tool({"a.cpio", second}, dir.path());

        EXPECT_EQ(r.status, 255) << r.out;
        bool wildcard = std::string(second).find('*') != std::string::npos;
        EXPECT_EQ(r.out.find(hint) != std::string::npos, wildcard) << r.out;
        if (wildcard) {
            // Windows takes a wildcard for a name no file can have.
            std::string want = std::string("Error: CodePage translator ") + second + " - fail to open\n" +
                               failed_call_note(second, ENOENT, kInvalidName) + "Action: Either provide valid translator or do not specify it \n" + hint +
                               "Action: Press any key to exit... \n";
            // Searching for the whole block also fixes the hint's place, after the advice on the
            // translator and before the wait for a key.
            EXPECT_NE(r.out.find(want), std::string::npos) << r.out;
        }
    }
}

TEST(Options, QuietKeepsErrorsWarningsAndTheSummary) {
    ScratchDir in, out;
    std::string archive = in / "a.cpio";
    write_file(archive, ArchiveBuilder().file("a.txt", "x").file("../b", "y").trailer().bytes());

    ToolResult r = run_tool({"-q", archive}, out.path());

    // Compared whole, so a banner or a line for a.txt would fail the test.
    EXPECT_EQ(r.out, "Error: Unsafe name refused - ../b \n" + std::string(kContinueAction) + summary_line({1, 0, 1}));
    EXPECT_EQ(read_file(out / "a.txt"), "x");
    r = run_tool({"--quiet", "-O", archive}, out.path());
    // With -O no path is made from a name, so "../b" is not refused: its "y" follows the "x", and
    // the summary counts two files.
    EXPECT_EQ(r.out, "xy");
    EXPECT_EQ(r.err, summary_line({2}));
}

// The cap the run starts with gives way to the one asked for; 0 keeps it.
TEST(Options, MaxMemoryCapsTheDecoders) {
    if (std::system("command -v xz >/dev/null 2>&1") != 0) GTEST_SKIP() << "xz is not installed";
    ScratchDir in, out;
    write_file(in / "a.cpio", good_archive());
    std::string packed = in / "a.cpio.xz";
    // At level 9 xz uses a 64 MiB dictionary however small the input is, which is why unpacking
    // needs more than the 16 MiB allowed below.
    ASSERT_EQ(std::system(("xz -9 -c " + sh_quoted(in / "a.cpio") + " > " + sh_quoted(packed)).c_str()), 0);

    ToolResult capped = run_tool({"--max-memory", "16", packed}, out.path());
    ToolResult kept = run_tool({"--max-memory=0", packed}, out.path());

    EXPECT_NE(capped.out.find("Note: xz data at abs 0 0 needs 65 MiB, more than 16 MiB, passed over\n"),
              std::string::npos)
        << capped.out;
    // With its only stream passed over, the source has nothing to extract, and that ends with 1.
    EXPECT_EQ(capped.status, 1);
    EXPECT_EQ(kept.status, 0) << kept.out;
    EXPECT_EQ(read_file(out / "d/a.txt"), "abc");
}

// One line per part, by tabs: start, end, size, kind, unpacked size,
// entries, damage.
TEST(Options, ExamineShowsEveryPartOfTheSource) {
    if (std::system("command -v gzip >/dev/null 2>&1") != 0) GTEST_SKIP() << "gzip is not installed";
    ScratchDir in, out;
    ArchiveBuilder plain;
    plain.dir("d").file("d/a", "abc").trailer();
    // The part ends after the trailer's name, 10 characters and a NUL, and not after the padding
    // that is added next.
    uint64_t plain_end = plain.bytes().rfind("TRAILER!!!") + 11;
    plain.pad_to(512);
    // Padded before it is packed, so the unpacked size expected for the gzip part includes the
    // zeros, unlike the size of a plain part.
    std::string inner = ArchiveBuilder().file("x", "x").file("y", "yy").trailer().pad_to(512).bytes();
    write_file(in / "inner", inner);
    std::string big;
    // Varied digits compress poorly, so the packed file stays well over 4000 bytes and the cut
    // below removes real data.
    for (int i = 0; big.size() < 300000; ++i) big += std::to_string(i * 7919 % 100003) + ",";
    write_file(in / "big", ArchiveBuilder().file("big", big).trailer().bytes());
    ASSERT_EQ(std::system(("gzip -c -n " + sh_quoted(in / "inner") + " > " + sh_quoted(in / "inner.gz") + " && gzip -c -n " +
                           sh_quoted(in / "big") + " > " + sh_quoted(in / "big.gz"))
                              .c_str()),
              0);
    std::string packed = read_file(in / "inner.gz");
    std::string cut = read_file(in / "big.gz").substr(0, 4000);
    // gzip members that follow one another are one stream: a plain archive between.
    std::string padded = packed + std::string((4 - packed.size() % 4) % 4, '\0');
    // Four parts in the order of the expected lines: plain, whole gzip, plain, cut gzip.
    write_file(in / "img", plain.bytes() + padded + plain.bytes() + cut);

    ToolResult r = run_tool({"--examine", "--raw", in / "img"}, out.path());

    uint64_t at = plain.size();
    uint64_t second = at + padded.size();
    // Packed and unpacked size are the same for a plain archive. The 2 counts d and d/a; the
    // trailer is not an entry.
    auto plain_line = [plain_end](uint64_t start) {
        return std::to_string(start) + "\t" + std::to_string(start + plain_end) + "\t" + std::to_string(plain_end) +
               "\tcpio\t" + std::to_string(plain_end) + "\t2\twhole\n";
    };
    uint64_t cut_at = second + plain.size();
    // Stops before the unpacked size of the last part, since how much a cut stream yields depends
    // on the decoder. The end of that line is checked separately.
    std::string want = plain_line(0) + std::to_string(at) + "\t" + std::to_string(at + packed.size()) + "\t" +
                       std::to_string(packed.size()) + "\tgzip\t" + std::to_string(inner.size()) + "\t2\twhole\n" +
                       plain_line(second) + std::to_string(cut_at) + "\t" + std::to_string(cut_at + cut.size()) +
                       "\t" + std::to_string(cut.size()) + "\tgzip\t";
    EXPECT_EQ(r.out.substr(0, want.size()), want) << r.out;
    // The 11 characters are two tabs, the 1, "damaged" and the newline. The entry counts although
    // its data breaks off.
    EXPECT_EQ(r.out.substr(r.out.size() - 11), "\t1\tdamaged\n") << r.out;
    // One line for each part, with no heading and none for the padding between them.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 4) << r.out;
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("Warning: gzip data is damaged at abs "), std::string::npos) << r.err;
    EXPECT_TRUE(read_tree(out.path()).empty());
}

struct Misuse {
    const char* title;
    std::vector<std::string> args;
};
std::string case_name(const Misuse& m) { return m.title; }
void PrintTo(const Misuse& m, std::ostream* os) { *os << m.title; }

class BadCommandLine : public ::testing::TestWithParam<Misuse> {};

// The usage text, exit status 2 and nothing read or made.
TEST_P(BadCommandLine, PrintsTheUsageAndEndsWith2) {
    ScratchDir out;
    // A good archive is at hand, so a run that went on despite the bad options would leave a
    // directory and fail the count below.
    write_file(out / "a.cpio", good_archive());

    ToolResult r = run_tool(GetParam().args, out.path());

    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out.rfind("Usage: pondrel Source_File [CodePage_Translator] [ignore_errors]\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("--include PATTERN"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Note: "), std::string::npos) << r.out;
    EXPECT_EQ(read_tree(out.path()).size(), 1u);
}

// Several cases put the option after the source, which must be held to the same rules there. The
// value 1048577 is one above 2 to the power of 20, and "-P-" is -P with "-" attached as its value.
INSTANTIATE_TEST_SUITE_P(Options, BadCommandLine,
                         ::testing::Values(Misuse{"UnknownLong", {"--lsit", "a.cpio"}},
                                           Misuse{"UnknownShort", {"-x", "a.cpio"}},
                                           Misuse{"UnknownInABundle", {"-tz", "a.cpio"}},
                                           Misuse{"DirectoryLast", {"-C"}},
                                           Misuse{"EmptyDirectory", {"--directory=", "a.cpio"}},
                                           Misuse{"FlagWithValue", {"--list=yes", "a.cpio"}},
                                           Misuse{"MemoryNotANumber", {"--max-memory", "lots", "a.cpio"}},
                                           Misuse{"MemoryTooLarge", {"--max-memory=1048577", "a.cpio"}},
                                           Misuse{"TwoOutputs", {"-t", "-O", "a.cpio"}},
                                           Misuse{"ExamineAndList", {"--examine", "--list", "a.cpio"}},
                                           Misuse{"RawAlone", {"--raw", "a.cpio"}},
                                           Misuse{"CountWithList", {"-t", "a.cpio", "--count"}},
                                           Misuse{"RawAndCount", {"--examine", "--raw", "--count", "a.cpio"}},
                                           Misuse{"PartsWithExamine", {"--examine", "-P", "1", "a.cpio"}},
                                           Misuse{"PartsLast", {"a.cpio", "--parts"}},
                                           Misuse{"PartsEmpty", {"--parts=", "a.cpio"}},
                                           Misuse{"PartZero", {"-P", "0", "a.cpio"}},
                                           Misuse{"PartZeroInARange", {"-P", "0-2", "a.cpio"}},
                                           Misuse{"PartsBackwards", {"-P", "3-2", "a.cpio"}},
                                           Misuse{"PartsDashAlone", {"-P-", "a.cpio"}},
                                           Misuse{"PartsTwoDashes", {"-P", "1-2-3", "a.cpio"}},
                                           Misuse{"PartsEmptyItem", {"-P", "1,,2", "a.cpio"}},
                                           Misuse{"PartsTrailingComma", {"-P", "1,", "a.cpio"}},
                                           Misuse{"PartsBlank", {"-P", "1, 2", "a.cpio"}},
                                           Misuse{"PartsNotANumber", {"--parts", "first", "a.cpio"}},
                                           Misuse{"PartsTooLarge", {"-P", "4294967295", "a.cpio"}},
                                           Misuse{"SubdirEmpty", {"--subdir=", "a.cpio"}},
                                           Misuse{"SubdirWithSlash", {"-s", "a/b", "a.cpio"}},
                                           Misuse{"SubdirWithBackslash", {"-s", "a\\b", "a.cpio"}},
                                           Misuse{"SubdirWithList", {"-t", "-s", "p", "a.cpio"}},
                                           Misuse{"SubdirToStdout", {"a.cpio", "-O", "-s", "p"}}),
                         ByCaseName());

}  // namespace
