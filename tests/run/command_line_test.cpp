/*
 * Runs the built tool with one argument list per case and compares its whole output, its exit
 * status and the files it leaves with what the case expects. Arguments and expected text are
 * written with placeholders, because the input directory is known only once a test body has made
 * it; they are filled in just before the run. Input and output lie in separate scratch
 * directories, so the tree that is compared holds nothing but the tool's own work. Questions for
 * help or version have their own fixture, and a last test puts a file of such a name into the
 * directory the tool runs in.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "support/archive_builder.h"
#include "support/expected_lines.h"
#include "support/system_reason.h"
#include "support/tool_runner.h"
#include "support/case_names.h"

using namespace testing_support;

namespace {

// The closing lines of the cases that end with 255. Where a failed call is explained, its note
// stands between the error and these lines.
const char* const kRefuseTranslator =
    "Action: Either provide valid translator or do not specify it \n"
    "Action: Press any key to exit... \n";
// Expected only with exactly three arguments, an empty third one included; the cases with four and
// five go without it.
const char* const kIgnored = "Note: Errors will be ignored\n";
// Windows's numbers for a missing file and a directory opened as one.
constexpr unsigned long kFileNotFound = 2, kAccessDenied = 5;

// Files the cases name: "good.cpio" holds one file, "t256" an identity table.
struct Case {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* title;
    std::vector<std::string> args;  // "@" starts a name inside the input directory
    std::string expected;           // "@" likewise; "<open>" is the opening for @good.cpio
    int status;
    bool extracts;  // whether x.txt is written
};

// Replaces each "@", not just a leading one: with `in` as "/tmp/s", "@t256" becomes "/tmp/s/t256".
// No case can therefore use a literal "@".
std::string expand(const std::string& text, const std::string& in) {
    std::string out;
    for (char c : text) out += c == '@' ? in + "/" : std::string(1, c);
    return out;
}

// The data starts at 116, hexadecimal 74: 110 bytes of header and 6 of name with its NUL, already
// a multiple of four.
std::string tail_after_open() { return "Extracting: x.txt - 3+6 bytes, abs 116 74\n" + trailer_end(3, {1}); }

void PrintTo(const Case& c, std::ostream* os) { *os << c.title; }

class CommandLine : public ::testing::TestWithParam<Case> {};

TEST_P(CommandLine, PrintsItsLinesAndEndsWithItsCode) {
    const Case& c = GetParam();
    ScratchDir in;
    ArchiveBuilder a;
    a.file("x.txt", "abc").trailer();
    write_file(in / "good.cpio", a.bytes());
    write_file(in / "empty.cpio", "");
    std::string identity;
    // The mask starts the values again after 255, so byte 256 is 0 and byte 299 is 43; the first
    // 256 bytes map each value to itself.
    for (int b = 0; b < 300; ++b) identity += static_cast<char>(b & 0xff);
    write_file(in / "t255", identity.substr(0, 255));
    write_file(in / "t256", identity.substr(0, 256));
    write_file(in / "t300", identity);
    write_file(in / "t0", "");
    std::filesystem::create_directory(in / "adir");

    std::vector<std::string> args;
    for (const auto& arg : c.args) args.push_back(expand(arg, in.path()));
    // Done before the marker is replaced, so the real path put in there is not searched for "@"
    // again.
    std::string expected = expand(c.expected, in.path());
    std::string open_marker = "<open>";
    if (size_t at = expected.find(open_marker); at != std::string::npos) {
        std::string source = in / "good.cpio";
        // On POSIX 3 is the first descriptor free after the standard three, so the cases with a
        // table also show that its file was closed before the source was opened.
        expected.replace(at, open_marker.size(),
                         "Note: Source file - " + source + " \nNote: Opened Handle 3 \n" + tail_after_open());
    }
    ScratchDir out;

    ToolResult r = run_tool(args, out.path());

    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.status, c.status);
    // Stays empty for a case that extracts nothing, so a stray file or directory fails the
    // comparison as well.
    std::map<std::string, std::string> want;
    if (c.extracts) want["x.txt"] = "abc";
    EXPECT_EQ(read_tree(out.path()), want);
}

// Gives a std::string whatever the type of kBanner, so the sums in the table may go on with plain
// literals.
std::string banner() { return kBanner; }

// The expected texts follow the order of work: the note on ignored errors, the table, then the
// source. The first failure ends the text and sets the status: 2 without a source, 255 for the
// translator, 1 for the source.
INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLine,
    ::testing::Values(
        Case{"NoArguments", {}, banner() + "Error: Source file not specified \n", 2, false},
        Case{"SourceOnly", {"@good.cpio"}, banner() + "<open>", 0, true},
        Case{"SourceAndTranslator", {"@good.cpio", "@t256"}, banner() + kTableNote + "<open>", 0, true},
        // Any third argument switches the key waits of warnings off.
        Case{"ThirdArgumentIgnoresErrors", {"@good.cpio", "@t256", "no"},
             banner() + kIgnored + kTableNote + "<open>", 0, true},
        Case{"EmptyThirdArgument", {"@good.cpio", "@t256", ""}, banner() + kIgnored + kTableNote + "<open>", 0,
             true},
        // An empty translator is none: no table, and with a third argument no waits either.
        Case{"EmptyTranslatorArgument", {"@good.cpio", ""}, banner() + "<open>", 0, true},
        Case{"EmptyTranslatorArgumentIgnoresErrors", {"@good.cpio", "", "x"}, banner() + kIgnored + "<open>", 0,
             true},
        // Asking for help is only asking when it stands alone.
        Case{"HelpWithATranslator", {"--help", "@t256"},
             banner() + kTableNote + "Note: Source file - --help \nError: Source file - fail to open \n" +
                 failed_call_note("--help", ENOENT, kFileNotFound) + kExitAction,
             1, false},
        Case{"FourArgumentsLoadTheTableOnly", {"@good.cpio", "@t256", "ignore_errors", "more"},
             banner() + kTableNote + "<open>", 0, true},
        Case{"FiveArguments", {"@good.cpio", "@t256", "a", "b", "c"}, banner() + kTableNote + "<open>", 0, true},
        Case{"LongerTranslatorUsesItsFirst256Bytes", {"@good.cpio", "@t300"}, banner() + kTableNote + "<open>", 0,
             true},
        Case{"ShortTranslator", {"@good.cpio", "@t255"},
             banner() + "CodePage translator is invalid\n" + kRefuseTranslator, 255, false},
        Case{"EmptyTranslator", {"@good.cpio", "@t0"},
             banner() + "CodePage translator is invalid\n" + kRefuseTranslator, 255, false},
        Case{"UnreadableTranslator", {"@good.cpio", "@adir"},
             banner() + "CodePage translator is invalid\n" + failed_call_note("@adir", EISDIR, kAccessDenied) +
                 kRefuseTranslator,
             255, false},
        Case{"MissingTranslator", {"@good.cpio", "@nothing"},
             banner() + "Error: CodePage translator @nothing - fail to open\n" +
                 failed_call_note("@nothing", ENOENT, kFileNotFound) + kRefuseTranslator,
             255, false},
        // The table is loaded first, so a bad one wins over a missing source.
        Case{"MissingTranslatorAndSource", {"@none.cpio", "@nothing", "x"},
             banner() + kIgnored + "Error: CodePage translator @nothing - fail to open\n" +
                 failed_call_note("@nothing", ENOENT, kFileNotFound) + kRefuseTranslator,
             255, false},
        Case{"MissingSource", {"@none.cpio"},
             banner() + "Note: Source file - @none.cpio \nError: Source file - fail to open \n" +
                 failed_call_note("@none.cpio", ENOENT, kFileNotFound) + kExitAction,
             1, false},
        Case{"TranslatorLoadsSourceMissing", {"@none.cpio", "@t256"},
             banner() + kTableNote + "Note: Source file - @none.cpio \nError: Source file - fail to open \n" +
                 failed_call_note("@none.cpio", ENOENT, kFileNotFound) + kExitAction,
             1, false},
        // Nothing to extract is no success.
        Case{"EmptySource", {"@empty.cpio"},
             banner() + "Note: Source file - @empty.cpio \nNote: Opened Handle 3 \n" + summary_line({}) + kNoArchive,
             1, false},
        // Opening a directory works on POSIX; reading it is what fails.
        Case{"SourceCannotBeRead", {"@adir"},
             banner() + "Note: Source file - @adir \nNote: Opened Handle 3 \nError: ReadFile() fail\n" +
                 failed_call_note("@adir", EISDIR, kAccessDenied) + stop_end({}),
             1, false}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.title; });

struct AskCase {
    const char* arg;
    bool help;  // else the version
};

void PrintTo(const AskCase& c, std::ostream* os) { *os << c.arg; }

// Its instantiated suite is named Questions/AskingAlone, so the plain test of the same name below
// is a separate suite and does not use this fixture.
class AskingAlone : public ::testing::TestWithParam<AskCase> {};

TEST_P(AskingAlone, PrintsTheAnswerAndNoBanner) {
    const AskCase& c = GetParam();
    ScratchDir out;

    ToolResult r = run_tool({c.arg}, out.path());

    EXPECT_EQ(r.status, 0);
    if (c.help) {
        EXPECT_EQ(r.out.rfind("Usage: pondrel Source_File [CodePage_Translator] [ignore_errors]\n", 0), 0u) << r.out;
        // Samples rather than the whole text, so the usage may gain lines without breaking the
        // test.
        for (const char* says : {"Exit status: 0 ", "2 no source given", "255 ", "man pondrel\n"})
            EXPECT_NE(r.out.find(says), std::string::npos) << says << " missing from:\n" << r.out;
        EXPECT_EQ(r.out.find("Note: Starting"), std::string::npos) << r.out;
    } else {
        EXPECT_EQ(r.out, std::string("pondrel ") + PONDREL_PROJECT_VERSION + "\n");
    }
    EXPECT_TRUE(read_tree(out.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Questions, AskingAlone,
                         ::testing::Values(AskCase{"--help", true}, AskCase{"-h", true}, AskCase{"--version", false}),
                         [](const ::testing::TestParamInfo<AskCase>& info) {
                             return std::string(info.param.help ? "Help" : "Version") +
                                    (info.param.arg[1] == '-' ? "Long" : "Short");
                         });

// A file of that name is the archive, as it always was.
TEST(AskingAlone, FileNamedLikeTheQuestionIsExtracted) {
    for (const char* name : {"--help", "-h", "--version"}) {
        ScratchDir out;
        // Written where the tool runs, because the bare name is looked up there; that file alone
        // turns the question into a source.
        write_file(out / name, ArchiveBuilder().file("x.txt", "abc").trailer().bytes());

        ToolResult r = run_tool({name}, out.path());

        EXPECT_EQ(r.out, banner() + "Note: Source file - " + name + " \nNote: Opened Handle 3 \n" + tail_after_open());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(read_file(out / "x.txt"), "abc");
    }
}

}  // namespace
