// A source without a single newc header is an error, not an empty success.
#include <gtest/gtest.h>

#include <cstring>

#include "support/expected_lines.h"
#include "support/tool_runner.h"
#include "support/case_names.h"

using namespace testing_support;

namespace {

// A ustar header block for one file, checksum left blank, then its data.
std::string tar_file() {
    std::string block(512, '\0');
    std::memcpy(&block[0], "hello.txt", 9);
    std::memcpy(&block[100], "0000644", 7);
    std::memcpy(&block[124], "00000000006", 11);
    std::memcpy(&block[257], "ustar", 5);
    std::string data(512, '\0');
    std::memcpy(&data[0], "hello\n", 6);
    return block + data + std::string(1024, '\0');
}

// The old binary layout: magic 070707 as a little-endian 16-bit number.
std::string binary_cpio() {
    std::string header(26, '\0');
    header[0] = '\xc7';
    header[1] = '\x71';
    header[20] = 6;  // name size
    header[24] = 2;  // file size, low half
    return header + std::string("a.txt\0", 6) + "hi";
}

struct NoArchiveCase {
    const char* title;
    std::string bytes;
};

void PrintTo(const NoArchiveCase& c, std::ostream* os) { *os << c.title; }

class NoArchive : public ::testing::TestWithParam<NoArchiveCase> {};

TEST_P(NoArchive, EndsWithTheErrorAndStatusOne) {
    const NoArchiveCase& c = GetParam();
    ScratchDir in, out;
    write_file(in / "source", c.bytes);

    ToolResult r = run_tool({in / "source"}, out.path());

    std::string passed = c.bytes.empty() ? "" : skipped_line(c.bytes.size(), c.bytes.size());
    EXPECT_EQ(r.out, opening(in / "source") + passed + summary_line({0, 0, 0, c.bytes.size()}) + kNoArchive);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(read_tree(out.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Sources, NoArchive,
                         ::testing::Values(NoArchiveCase{"Empty", ""}, NoArchiveCase{"Tar", tar_file()},
                                           NoArchiveCase{"BinaryCpio", binary_cpio()},
                                           NoArchiveCase{"Text", std::string(50000, 'z')}),
                         [](const ::testing::TestParamInfo<NoArchiveCase>& info) { return info.param.title; });

}  // namespace
