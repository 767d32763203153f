/*
 * Runs the tool on one small archive of a directory and two files, and checks its complete output,
 * exit status and resulting tree.
 */
#include <gtest/gtest.h>

#include "support/archive_builder.h"
#include "support/tool_runner.h"

using namespace testing_support;

TEST(WorkedExample, FiveHundredTwelveByteArchiveExtractsExactly) {
    ScratchDir dir;
    ArchiveBuilder a;
    // Headers and data are padded to 4 bytes: the directory ends at 112, d/a.txt has its data at
    // 112 + 110 + 8 = 230, rounded to 232.
    a.dir("d").file("d/a.txt", "0123456789").file("b", "hello").trailer().pad_to(512);
    ASSERT_EQ(a.size(), 512u);
    write_file(dir / "in.cpio", a.bytes());
    ScratchDir out;

    ToolResult r = run_tool({dir / "in.cpio"}, out.path());

    EXPECT_EQ(r.out, opening(dir / "in.cpio") +
                         "Creating directory: d \n"
                         "Extracting: d/a.txt - 10+8 bytes, abs 232 e8\n"
                         "Extracting: b - 5+2 bytes, abs 356 164\n" +
                         trailer_end(10, {2, 1}));
    EXPECT_EQ(r.status, 0);
    std::map<std::string, std::string> want{{"d", "<dir>"}, {"d/a.txt", "0123456789"}, {"b", "hello"}};
    EXPECT_EQ(read_tree(out.path()), want);
}
