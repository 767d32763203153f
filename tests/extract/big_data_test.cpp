// Data of many windows: translated through the chunk buffer, copied by the
// kernel for a name the table leaves alone, and a target that stops taking
// bytes part way through each way of copying.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/archive_builder.h"
#include "support/expected_archive.h"
#include "support/expected_lines.h"
#include "support/system_reason.h"
#include "support/tool_runner.h"

using namespace testing_support;

namespace {

// Moves every byte value somewhere else, so a chunk left out shows.
std::string rotating_table() {
    std::string t;
    for (int b = 0; b < 256; ++b) t += static_cast<char>((b * 7 + 3) & 0xff);
    return t;
}

std::string byte_by_byte(const std::string& data, const std::string& table) {
    std::string out = data;
    for (char& c : out) c = table[static_cast<unsigned char>(c)];
    return out;
}

struct Extracted {
    ToolResult result;
    std::map<std::string, std::string> tree;
    std::string source;
};

Extracted extract(const std::string& archive, bool through_pipe, const std::string& table = "") {
    ScratchDir in, out;
    write_file(in / "in.cpio", archive);
    std::vector<std::string> args{through_pipe ? "/dev/stdin" : in / "in.cpio"};
    if (!table.empty()) {
        write_file(in / "t.table", table);
        args.push_back(in / "t.table");
    }
    Extracted e;
    e.source = args[0];
    e.result = through_pipe ? run_tool_fed(args, out.path(), archive) : run_tool(args, out.path());
    e.tree = read_tree(out.path());
    return e;
}

std::string opening_with_table(const std::string& source) {
    std::string o = opening(source);
    return o.insert(std::string(kBanner).size(), kTableNote);
}

// Sizes that end inside a chunk, just past one, and after several, each from
// a regular file and a pipe; the picture's data is copied untranslated.
class Translated : public ::testing::TestWithParam<std::tuple<uint32_t, bool>> {};

TEST_P(Translated, EveryChunkMatchesTheByteByByteResult) {
    auto [size, through_pipe] = GetParam();
    const std::string table = rotating_table();
    std::string data = binary_data(size, 11);
    std::string picture = binary_data(size / 2 + 1, 12);
    ExpectedArchive e;
    e.dir("t").file("t/big.txt", data).file("t/pic.gif", picture).file("after.txt", "tail");
    e.archive.trailer().pad_to(512);
    e.tree["t/big.txt"] = byte_by_byte(data, table);
    e.tree["after.txt"] = byte_by_byte("tail", table);

    Extracted got = extract(e.bytes(), through_pipe, table);
    EXPECT_EQ(got.result.out, opening_with_table(got.source) + e.lines + trailer_end(e.largest, e.made));
    EXPECT_EQ(got.result.status, 0);
    EXPECT_EQ(got.tree, e.tree);
}

INSTANTIATE_TEST_SUITE_P(Sizes, Translated,
                         ::testing::Combine(::testing::Values(1048576u + 30000u, 1048576u + 29760u + 1u,
                                                              3u * 1048576u + 12345u),
                                            ::testing::Bool()),
                         [](const auto& info) {
                             return std::to_string(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) ? "_pipe" : "_file");
                         });

// Cut inside the third chunk and on a window's end inside the second: the
// target holds exactly the translated bytes that were there.
class TranslatedCut : public ::testing::TestWithParam<std::tuple<uint32_t, bool>> {};

TEST_P(TranslatedCut, StopsWithP1HoldingExactlyTheBytesThere) {
    auto [cut, through_pipe] = GetParam();
    const std::string table = rotating_table();
    std::string data = binary_data(4000000, 13);
    EntryFields layout{"cut.txt", data.substr(0, cut)};
    layout.filesize_field = "003D0900";
    std::string archive = ArchiveBuilder().entry(layout).bytes();
    {
        Extracted got = extract(archive, through_pipe, table);
        EXPECT_EQ(got.result.out, opening_with_table(got.source) + file_line("cut.txt", 4000000, 8, 120) + kP1 +
                                      stop_end({})) << through_pipe;
        EXPECT_EQ(got.result.status, 1);
        // The builder pads the data it was given to 4 bytes: those are there too.
        EXPECT_EQ(got.tree, (std::map<std::string, std::string>{{"cut.txt", byte_by_byte(archive.substr(120), table)}}))
            << through_pipe;
    }
}

INSTANTIATE_TEST_SUITE_P(Cuts, TranslatedCut,
                         ::testing::Combine(::testing::Values(2500001u, 29880u + 40u * 30000u), ::testing::Bool()),
                         [](const auto& info) {
                             return std::to_string(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) ? "_pipe" : "_file");
                         });

// A target that takes no more than `cap` bytes: the first piece, the kernel's
// part and a translated chunk each fail inside, with exactly the bytes that
// fit written and nothing made after.
struct Cap {
    const char* what;
    uint64_t cap;
    bool translated;
};

class CappedTarget : public ::testing::TestWithParam<Cap> {};

TEST_P(CappedTarget, FailsToWriteAndMakesNothingAfter) {
    const Cap c = GetParam();
    const std::string table = rotating_table();
    std::string data = binary_data(3000000, 17);
    ExpectedArchive e;
    e.file("big.bin", data).file("after.txt", "tail");
    e.archive.trailer().pad_to(512);
    ScratchDir in, out;
    write_file(in / "in.cpio", e.bytes());
    std::vector<std::string> args{in / "in.cpio"};
    std::string want_opening = opening(args[0]);
    if (c.translated) {
        write_file(in / "t.table", table);
        args.push_back(in / "t.table");
        want_opening = opening_with_table(args[0]);
    }
    ToolResult r = run_with_file_size_limit(static_cast<long>(c.cap), args, out.path());
    EXPECT_EQ(r.out, want_opening + file_line("big.bin", 3000000, 8, 120) +
                         "Error: Target - fail to write required data\n" + failed_call_note("big.bin", EFBIG, 0) +
                         stop_end({}));
    EXPECT_EQ(r.status, 1);
    std::string kept = data.substr(0, c.cap);
    EXPECT_EQ(read_tree(out.path()),
              (std::map<std::string, std::string>{{"big.bin", c.translated ? byte_by_byte(kept, table) : kept}}));
}

INSTANTIATE_TEST_SUITE_P(Ways, CappedTarget,
                         ::testing::Values(Cap{"first_piece", 20000, false}, Cap{"kernel", 1500001, false},
                                           Cap{"chunk", 2200000, true}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
