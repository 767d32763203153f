// A normal end tells scripts whether everything came out: 0 when every
// entry was made whole, 3 when anything was lost, for each kind of loss.
#include <gtest/gtest.h>

#include "support/archive_builder.h"
#include "support/case_names.h"
#include "support/expected_lines.h"
#include "support/packed_streams.h"
#include "support/tool_runner.h"

using namespace testing_support;

namespace {

const Packer kGzip{"gzip", "gzip", "gzip -9 -n -c"};

// A gzip stream holding a.txt and then big.bin, cut inside big.bin's data.
std::string stream_cut_in_a_file() {
    std::string inner = ArchiveBuilder().file("a.txt", "a").file("big.bin", noise(300000, 3)).trailer().bytes();
    std::string whole = packed(kGzip, inner);
    return whole.substr(0, whole.size() / 2);
}

struct LossCase {
    const char* title;
    std::vector<std::string> options;
    std::string (*archive)();
    int status;
    unsigned long files;  // counted as made: whole ones only
};
std::string case_name(const LossCase& c) { return c.title; }
void PrintTo(const LossCase& c, std::ostream* os) { *os << c.title; }

std::string whole() { return ArchiveBuilder().dir("d").file("d/a.txt", "abc").file("b", "").trailer().bytes(); }
std::string unsafe() { return ArchiveBuilder().file("a.txt", "a").file("../up", "u").trailer().bytes(); }
std::string special() { return ArchiveBuilder().file("a.txt", "a").typed("fifo", 0010644).trailer().bytes(); }
std::string socket() { return ArchiveBuilder().file("a.txt", "a").typed("sock", 0140644).trailer().bytes(); }
std::string clash() { return ArchiveBuilder().dir("q").file("q", "data").file("a.txt", "a").trailer().bytes(); }
std::string cut_in_stream() { return stream_cut_in_a_file(); }
std::string plain_cut() { return ArchiveBuilder().file("a.txt", "a").file("big.bin", "0123456789").bytes().substr(0, 245); }

class ExitStatus : public ::testing::TestWithParam<LossCase> {};

TEST_P(ExitStatus, IsThreeOnceAnythingIsLost) {
    const LossCase& c = GetParam();
    if (std::string(c.title).find("Stream") != std::string::npos && !have_tool(kGzip.command))
        GTEST_SKIP() << "gzip is not installed";
    ScratchDir in, out;
    write_file(in / "in.cpio", c.archive());
    std::vector<std::string> args = c.options;
    args.push_back(in / "in.cpio");

    ToolResult r = run_tool(args, out.path());

    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    std::string lines = r.out + r.err;
    std::string files = "Note: Made " + std::to_string(c.files) + " files and ";
    EXPECT_NE(lines.find(files), std::string::npos) << lines;
}

INSTANTIATE_TEST_SUITE_P(
    Losses, ExitStatus,
    ::testing::Values(LossCase{"NothingLost", {}, whole, 0, 1},
                      LossCase{"UnsafeNameRefused", {}, unsafe, 3, 1},
                      // Left out on purpose without -p, as an excluded one is;
                      // with it, one that cannot be made (a socket never is) is lost.
                      LossCase{"SpecialFileLeftOut", {}, special, 0, 1},
                      LossCase{"SpecialFileNotMadeWithPreserve", {"-p"}, socket, 3, 1},
                      LossCase{"TargetCannotBeCreated", {}, clash, 3, 1},
                      // a.txt is whole but its member's check never came: not counted.
                      LossCase{"FileCutShortInAStream", {}, cut_in_stream, 3, 0},
                      // Fatal stops keep their own status.
                      LossCase{"FileCutShortAtTheSourceEnd", {}, plain_cut, 1, 1},
                      // What was not asked for is no loss.
                      LossCase{"RefusedNameExcluded", {"--exclude", "../up"}, unsafe, 0, 1},
                      LossCase{"SpecialFileExcluded", {"--include", "a.txt"}, special, 0, 1},
                      // Listing makes nothing, but a stream's damage is still a loss.
                      LossCase{"ListingWhole", {"-t"}, whole, 0, 0},
                      LossCase{"ListingAStreamCutShort", {"-t"}, cut_in_stream, 3, 0},
                      LossCase{"ToStdoutCutShort", {"-O"}, cut_in_stream, 3, 0}),
    ByCaseName());

}  // namespace
