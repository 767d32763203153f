// What reaches standard output: names that could steer a terminal, lines
// longer than any buffer, a reader that leaves early or reads slowly.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "support/archive_builder.h"
#include "support/expected_archive.h"
#include "support/tool_runner.h"
#include "support/case_names.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// The native binary in its own session, writing to `out_fd`; the caller reads.
pid_t start_tool(const std::vector<std::string>& args, const std::string& cwd, int out_fd) {
    pid_t child = fork();
    if (child != 0) return child;
    setsid();
    exec_native_tool(args, cwd, out_fd);
}

int exit_status_of(pid_t child) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1000 - WTERMSIG(status);
}

std::string read_all(int fd) {
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t got = read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return out;
        out.append(buf, static_cast<size_t>(got));
    }
}

// Enough entries that their lines overflow any pipe buffer many times over.
ExpectedArchive many_entries(int count) {
    ExpectedArchive e;
    for (int i = 0; i < count; ++i) e.file("dir/file-" + std::to_string(i), std::to_string(i));
    e.archive.trailer();
    return e;
}

}  // namespace

// ESC, BEL, newline and DEL in names print as \ooo in every line naming
// them; the files themselves get the real bytes.
TEST(ControlBytes, PrintEscapedAndNamesKeepTheirBytes) {
    ExpectedArchive e;
    e.file("red\x1b[31m\x1b]0;title\a", "1").dir("bell\adir").file("new\nExtracting: fake", "2");
    e.file("del\x7f", "3").file("tab\tand\x01", "4");
    e.archive.entry({"../\x1b", "5"}).trailer();
    ScratchDir in, out;
    write_file(in / "in\x1b" "c.cpio", e.bytes());

    ToolResult r = run_tool({in / "in\x1b" "c.cpio"}, out.path());

    EXPECT_EQ(r.out, opening(in / "in\\033c.cpio") +
                         "Extracting: red\\033[31m\\033]0;title\\007 - 1+19 bytes, abs 132 84\n"
                         "Creating directory: bell\\007dir \n"
                         "Extracting: new\\012Extracting: fake - 1+21 bytes, abs 388 184\n"
                         "Extracting: del\\177 - 1+5 bytes, abs 508 1fc\n"
                         "Extracting: tab\\011and\\001 - 1+9 bytes, abs 632 278\n"
                         "Extracting: ../\\033 - 1+5 bytes, abs 752 2f0\n"
                         "Error: Unsafe name refused - ../\\033 \n" +
                         kContinueAction + trailer_end(1, {4, 1, 1}));
    EXPECT_EQ(read_tree(out.path()), e.tree);
}

// A backslash prints doubled, in names and in the source path, so a name
// holding the characters \012 and one holding a line end print apart.
TEST(ControlBytes, BackslashesPrintDoubledSoEscapesStayUnambiguous) {
    ExpectedArchive e;
    e.file("a\\012b", "1").file("a\nb", "2").dir("d\\");
    e.archive.trailer();
    ScratchDir in, out;
    write_file(in / "in\\put.cpio", e.bytes());

    ToolResult r = run_tool({in / "in\\put.cpio"}, out.path());

    EXPECT_EQ(r.out, opening(in / "in\\\\put.cpio") + file_line("a\\\\012b", 1, 7, 120) +
                         file_line("a\\012b", 1, 4, 240) + dir_line("d\\\\") + trailer_end(1, e.made));
    EXPECT_EQ(read_tree(out.path()), e.tree);
}

// Nested directories give a source path of 3000 bytes; its line comes whole.
TEST(LongLines, PrintWhole) {
    ScratchDir in, out;
    std::string path = in.path();
    while (path.size() < 3000 - 210) {
        path += "/" + std::string(200, 'p');
        std::filesystem::create_directory(path);
    }
    path += "/" + std::string(3000 - path.size() - 1, 'a');
    ASSERT_EQ(path.size(), 3000u);
    ExpectedArchive e;
    e.file("x", "data");
    e.archive.trailer();
    write_file(path, e.bytes());

    ToolResult r = run_tool({path}, out.path());

    EXPECT_EQ(r.out, opening(path) + e.lines + trailer_end(4, e.made));
    EXPECT_EQ(r.status, 0);
}

struct ClosedCase {
    const char* title;
    bool refused_at_end;  // a 070707 header after the archive makes a fatal stop
    bool reads_a_line;    // `| head -1`, or a reader gone before the first line
    int status;
};

void PrintTo(const ClosedCase& c, std::ostream* os) { *os << c.title; }

class ClosedOutput : public ::testing::TestWithParam<ClosedCase> {};

// 3000 control bytes print as 12000 characters: two lines several times
// longer than the buffer they pass through, each whole and in place.
TEST(LongLines, EscapedNamesPastTheBufferPrintWhole) {
    std::string name = "../";
    std::string shown = "../";
    for (int i = 0; i < 1500; ++i) {
        name += "\x01\x1b";
        shown += "\\001\\033";
    }
    ArchiveBuilder a;
    a.file(name, "x").trailer();
    ScratchDir in, out;
    write_file(in / "in.cpio", a.bytes());

    ToolResult r = run_tool({in / "in.cpio"}, out.path());

    uint64_t data_at = (110 + name.size() + 1 + 3) / 4 * 4;
    EXPECT_EQ(r.out, opening(in / "in.cpio") + file_line(shown, 1, name.size() + 1, data_at) +
                         "Error: Unsafe name refused - " + shown + " \n" + kContinueAction +
                         trailer_end(1, {0, 0, 1}));
    EXPECT_TRUE(read_tree(out.path()).empty());
}

// `pondrel image | head -1`: the reader leaves early, yet the tool makes
// every entry and ends as it would have.
TEST_P(ClosedOutput, EveryEntryIsStillMadeWithTheSameExitStatus) {
    const ClosedCase& c = GetParam();
    ExpectedArchive e = many_entries(3000);
    // Far enough past the trailer that the scan goes on to the refused header.
    std::string tail = std::string(2000, '\0') + old_ascii_entry("old", "x");
    ScratchDir in, out;
    write_file(in / "in.cpio", e.bytes() + (c.refused_at_end ? tail : ""));
    int p[2];
    ASSERT_EQ(pipe(p), 0);

    pid_t child = start_tool({in / "in.cpio"}, out.path(), p[1]);
    close(p[1]);
    char ch;
    while (c.reads_a_line && read(p[0], &ch, 1) == 1 && ch != '\n') {
    }
    close(p[0]);

    EXPECT_EQ(exit_status_of(child), c.status);
    EXPECT_EQ(read_tree(out.path()), e.tree);
}

INSTANTIATE_TEST_SUITE_P(Readers, ClosedOutput,
                         ::testing::Values(ClosedCase{"HeadOne", false, true, 0},
                                           ClosedCase{"GoneAtOnce", false, false, 0},
                                           ClosedCase{"HeadOneThenFatalStop", true, true, 1}),
                         [](const ::testing::TestParamInfo<ClosedCase>& info) { return info.param.title; });

// A non-blocking pipe that fills while its reader sleeps: no line is lost.
TEST(SlowReader, OfANonBlockingPipeGetsEveryLine) {
    ExpectedArchive e = many_entries(5000);
    ScratchDir in, out;
    write_file(in / "in.cpio", e.bytes());
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(fcntl(p[1], F_SETFL, O_NONBLOCK), 0);

    pid_t child = start_tool({in / "in.cpio"}, out.path(), p[1]);
    close(p[1]);
    std::this_thread::sleep_for(300ms);
    std::string got = read_all(p[0]);
    close(p[0]);

    EXPECT_EQ(exit_status_of(child), 0);
    EXPECT_EQ(got, opening(in / "in.cpio") + e.lines + trailer_end(e.largest, e.made));
}
