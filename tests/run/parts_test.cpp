// A source of three parts, as an initrd holds them: a plain archive, then a
// gzip and a zstd stream holding one each. --examine's three forms, the
// ranges of -P with extraction, -t and -O, and -s with its directories.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/case_names.h"
#include "support/expected_archive.h"
#include "support/system_reason.h"
#include "support/tool_runner.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

bool have(const char* tool) { return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0; }

std::string hex(uint64_t n) {
    char text[32];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(n));
    return text;
}

// `bytes` through a packer reading standard input.
std::string packed_by(const std::string& command, const ScratchDir& in, const std::string& bytes) {
    write_file(in / "plain", bytes);
    std::string line = command + " < '" + in / "plain" + "' > '" + in / "packed" + "'";
    EXPECT_EQ(std::system(line.c_str()), 0) << line;
    return read_file(in / "packed");
}

struct Part {
    ExpectedArchive archive;
    std::vector<std::string> names;  // in archive order, as -t lists them
    std::string data;                // its files' data, as -O writes it
    const char* kind = "cpio";
    uint64_t start = 0, end = 0, unpacked = 0;
};

// The table's columns: offsets, sizes as a person reads them, entries.
std::string table_row(const char* start, const char* end, const char* size, const char* kind, const char* extracted,
                      const char* entries, const char* state) {
    char row[200];
    std::snprintf(row, sizeof row, "%10s  %10s  %10s  %-6s  %10s  %7s  %s\n", start, end, size, kind, extracted,
                  entries, state);
    return row;
}

class ThreeParts : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have("gzip") || !have("zstd")) GTEST_SKIP() << "gzip or zstd missing";
        add_dir(0, "boot").add_file(0, "boot/ucode.bin", binary_data(2000, 1));
        add_dir(1, "etc").add_file(1, "etc/hostname", "box\n");
        add_dir(2, "usr").add_file(2, "usr/init", "#!/bin/sh\n").add_file(2, "usr/motd", "hello\n");
        Part& plain = parts[0];
        plain.archive.archive.trailer();
        plain.end = plain.unpacked = plain.archive.bytes().rfind("TRAILER!!!") + 11;
        std::string first = plain.archive.bytes();
        first.resize(2560, '\0');
        std::string gz = pack(parts[1], "gzip -c -n", 1536);
        std::string zst = pack(parts[2], "zstd -q -c", 3072);
        parts[1].start = first.size();
        parts[1].end = parts[2].start = first.size() + gz.size();
        parts[2].end = parts[2].start + zst.size();
        write_file(in / "img", first + gz + zst);
        source = in / "img";
    }

    ThreeParts& add_dir(size_t at, const std::string& name) {
        parts[at].archive.dir(name);
        parts[at].names.push_back(name);
        return *this;
    }
    ThreeParts& add_file(size_t at, const std::string& name, const std::string& data) {
        parts[at].archive.file(name, data);
        parts[at].names.push_back(name);
        parts[at].data += data;
        return *this;
    }

    std::string pack(Part& part, const char* packer, uint32_t padded) {
        part.archive.archive.trailer().pad_to(padded);
        part.kind = packer[0] == 'g' ? "gzip" : "zstd";
        part.unpacked = part.archive.bytes().size();
        return packed_by(packer, in, part.archive.bytes());
    }

    // What extracting the parts picked prints: every stream's notes, the
    // entry lines of the parts picked alone.
    std::string extract_lines(const std::vector<bool>& picked, Made& made) const {
        std::string lines = opening(source);
        for (size_t i = 0; i < parts.size(); ++i) {
            const Part& p = parts[i];
            bool stream = std::string(p.kind) != "cpio";
            if (stream) {
                lines += std::string("Note: ") + p.kind + " data at abs " + std::to_string(p.start) + " " + hex(p.start) +
                         " holds an archive, unpacking\n";
            }
            if (picked[i]) {
                lines += p.archive.lines + "Creating directory: TRAILER!!! \n";
                made = made + p.archive.made;
            }
            if (stream) {
                lines += std::string("Note: End of ") + p.kind + " data at abs " + std::to_string(p.end) + " " +
                         hex(p.end) + ", " + std::to_string(p.unpacked) + " bytes unpacked\n";
            }
        }
        return lines + plain_end(2000, made);
    }

    std::vector<Part> parts = std::vector<Part>(3);
    ScratchDir in, out;
    std::string source;
};

// Start and end in bytes, sizes under 1 KiB in bytes, above in tenths of KiB.
TEST_F(ThreeParts, ExamineTableHasAHeadAndSizesToRead) {
    ASSERT_EQ(parts[0].end, 2365u);
    ASSERT_LT(parts[1].end - parts[1].start, 1024u);
    ASSERT_LT(parts[2].end - parts[2].start, 1024u);
    auto number = [](uint64_t n) { return std::to_string(n); };
    auto bytes = [](uint64_t n) { return std::to_string(n) + " B"; };

    ToolResult r = run_tool({"--examine", source}, out.path());

    std::string want =
        "     Start         End        Size  Compr.   Extracted  Entries  State\n"
        "         0        2365     2.3 KiB  cpio       2.3 KiB        2  whole\n";
    for (size_t i = 1; i < 3; ++i) {
        const Part& p = parts[i];
        want += table_row(number(p.start).c_str(), number(p.end).c_str(), bytes(p.end - p.start).c_str(), p.kind,
                          i == 1 ? "1.5 KiB" : "3.0 KiB", i == 1 ? "2" : "3", "whole");
    }
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_tree(out.path()).empty());
}

// --raw: start, end, size, kind, unpacked size, entries, state, by tabs;
// --count: the parts alone.
TEST_F(ThreeParts, ExamineRawAndCount) {
    std::string want;
    for (const Part& p : parts) {
        want += std::to_string(p.start) + "\t" + std::to_string(p.end) + "\t" + std::to_string(p.end - p.start) + "\t" +
                p.kind + "\t" + std::to_string(p.unpacked) + "\t" + std::to_string(p.names.size()) + "\twhole\n";
    }

    ToolResult raw = run_tool({"--examine", "--raw", source}, out.path());
    ToolResult count = run_tool({source, "--count", "--examine"}, out.path());

    EXPECT_EQ(raw.out, want);
    EXPECT_EQ(raw.status, 0) << raw.err;
    EXPECT_EQ(count.out, "3\n");
    EXPECT_EQ(count.status, 0) << count.err;
    EXPECT_TRUE(read_tree(out.path()).empty());
}

// No archive at all: no part, and the run ends as it always does then.
TEST(ExamineCount, SourceWithoutArchiveCountsNone) {
    ScratchDir out;
    write_file(out / "junk", std::string(3000, 'x'));

    ToolResult count = run_tool({"--examine", "--count", "junk"}, out.path());
    ToolResult table = run_tool({"--examine", "junk"}, out.path());

    EXPECT_EQ(count.out, "0\n");
    EXPECT_EQ(count.status, 1);
    EXPECT_EQ(table.out, "     Start         End        Size  Compr.   Extracted  Entries  State\n");
    EXPECT_EQ(table.status, 1);
}

struct Picking {
    const char* title;
    const char* list;
    std::vector<bool> picked;
    const char* also = nullptr;  // a second -P
};
std::string case_name(const Picking& p) { return p.title; }
void PrintTo(const Picking& p, std::ostream* os) { *os << p.title << " " << p.list; }

class PickedParts : public ThreeParts, public ::testing::WithParamInterface<Picking> {};

// Every part is walked, so the offsets of those after stay right; only the
// parts picked print entry lines, are made, listed or written out.
TEST_P(PickedParts, AreAloneMadeListedAndWritten) {
    const Picking& c = GetParam();
    Made made;
    std::string want = extract_lines(c.picked, made);
    std::map<std::string, std::string> tree;
    std::string names, data;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (!c.picked[i]) continue;
        tree.insert(parts[i].archive.tree.begin(), parts[i].archive.tree.end());
        for (const std::string& name : parts[i].names) names += name + "\n";
        data += parts[i].data;
    }

    std::vector<std::string> also;
    if (c.also) also = {"-P", c.also};
    auto with_also = [&also](std::vector<std::string> args) {
        args.insert(args.begin(), also.begin(), also.end());
        return args;
    };

    ToolResult made_run = run_tool(with_also({"-P", c.list, source}), out.path());
    ToolResult listed = run_tool(with_also({"--list", std::string("--parts=") + c.list, source}), out.path());
    ToolResult written = run_tool(with_also({source, "-O", std::string("-P") + c.list}), out.path());

    EXPECT_EQ(made_run.out, want);
    EXPECT_EQ(made_run.status, 0);
    EXPECT_EQ(read_tree(out.path()), tree);
    EXPECT_EQ(listed.out, names);
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(written.out, data);
    EXPECT_EQ(written.status, 0) << written.err;
}

INSTANTIATE_TEST_SUITE_P(Lists, PickedParts,
                         ::testing::Values(Picking{"One", "2", {false, true, false}},
                                           Picking{"From", "2-", {false, true, true}},
                                           Picking{"Between", "1-2", {true, true, false}},
                                           Picking{"UpTo", "-2", {true, true, false}},
                                           Picking{"Several", "3,1", {true, false, true}},
                                           Picking{"Overlapping", "2-3,3", {false, true, true}},
                                           Picking{"Repeated", "3", {true, false, true}, "1"},
                                           Picking{"PastTheLast", "4-", {false, false, false}}),
                         ByCaseName());

// Each part beneath NAME and its number, the lines as without -s; on one
// thread or with workers that must be done before the directory changes.
TEST_F(ThreeParts, SubdirGivesEachPartItsOwnDirectory) {
    Made made;
    std::string want = extract_lines({true, false, true}, made);
    std::map<std::string, std::string> tree{{"p1", "<dir>"}, {"p3", "<dir>"}};
    for (const char* dir : {"p1", "p3"}) {
        const Part& p = parts[dir[1] - '1'];
        for (const auto& [name, content] : p.archive.tree) tree[std::string(dir) + "/" + name] = content;
    }

    for (const char* threads : {"1", "4"}) {
        ScratchDir target;
        ToolResult r = run_tool({"--threads", threads, "-s", "p", "-P", "1,3", source}, target.path());

        EXPECT_EQ(r.out, want) << threads;
        EXPECT_EQ(r.status, 0) << threads;
        EXPECT_EQ(read_tree(target.path()), tree) << threads;
    }
}

// A part's directory is made like any other beneath the start: beneath -C.
TEST_F(ThreeParts, SubdirIsMadeBeneathTheTargetDirectory) {
    ToolResult r = run_tool({"-C", "into", "--subdir=part", "-P", "2", source}, out.path());

    std::map<std::string, std::string> tree{{"into", "<dir>"}, {"into/part2", "<dir>"}};
    for (const auto& [name, content] : parts[1].archive.tree) tree["into/part2/" + name] = content;
    EXPECT_EQ(read_tree(out.path()), tree);
    EXPECT_EQ(r.status, 0) << r.out;
}

// A stream whose archive has no trailer ends its part with files still
// with the workers: they are made beneath that part's directory before the
// next part's is entered.
TEST(SubdirWorkers, FinishThePartBeforeTheNextDirectory) {
    if (!have("gzip") || !have("zstd")) GTEST_SKIP() << "gzip or zstd missing";
    ScratchDir in, out;
    ExpectedArchive first, many, last;
    first.file("a", "a");
    first.archive.trailer().pad_to(512);
    for (int i = 0; i < 300; ++i) many.file("many/f" + std::to_string(i), std::to_string(i));
    last.dir("many").file("many/last", "z");
    last.archive.trailer().pad_to(512);
    std::string gz = packed_by("gzip -c -n", in, many.bytes());
    std::string zst = packed_by("zstd -q -c", in, last.bytes());
    write_file(in / "img", first.bytes() + gz + zst);
    std::string source = in / "img";
    std::map<std::string, std::string> tree{{"p1", "<dir>"}, {"p2", "<dir>"}, {"p3", "<dir>"}};
    for (const auto& [part, archive] : {std::pair{"p1/", &first}, std::pair{"p2/", &many}, std::pair{"p3/", &last}})
        for (const auto& [name, content] : archive->tree) tree[part + name] = content;

    // Quiet: no note at the stream's end lets the workers' lines out first.
    ToolResult r = run_tool({"-q", "--threads", "4", "-s", "p", source}, out.path());

    EXPECT_EQ(r.out, summary_line(first.made + many.made + last.made));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_tree(out.path()), tree);
}

// Link sets end with their part: a member of the next part with the same
// numbers is no link to a name beneath the directory left.
TEST(SubdirLinks, SetsEndWithTheirPart) {
    if (!have("gzip") || !have("zstd")) GTEST_SKIP() << "gzip or zstd missing";
    ScratchDir in, out;
    std::string first = ArchiveBuilder().file("a", "a").trailer().pad_to(512).bytes();
    std::string waiting = packed_by("gzip -c -n", in, ArchiveBuilder().linked("x", 7, 2).bytes());
    std::string holding = packed_by("zstd -q -c", in, ArchiveBuilder().linked("y", 7, 2, "data").trailer().bytes());
    write_file(in / "img", first + waiting + holding);

    ToolResult r = run_tool({"-s", "p", in / "img"}, out.path());

    std::map<std::string, std::string> tree{{"p1", "<dir>"}, {"p1/a", "a"}, {"p2", "<dir>"},
                                            {"p2/x", ""},    {"p3", "<dir>"},  {"p3/y", "data"}};
    EXPECT_EQ(read_tree(out.path()), tree);
    EXPECT_EQ(r.out.find(" linked to "), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
}

struct InTheWay {
    const char* title;
    bool link;           // a symbolic link, else a regular file
    bool to_directory;   // what the link leads to: a directory outside, or nothing
};
std::string case_name(const InTheWay& w) { return w.title; }
void PrintTo(const InTheWay& w, std::ostream* os) { *os << w.title; }

class SubdirInTheWay : public ThreeParts, public ::testing::WithParamInterface<InTheWay> {};

// NAME2 is there as a link or a file: never followed or written through; the
// run stops at the second part, as -C stops at a directory it cannot enter.
TEST_P(SubdirInTheWay, StopsTheRunThere) {
    const InTheWay& w = GetParam();
    ScratchDir elsewhere;
    if (w.link) fs::create_symlink(w.to_directory ? elsewhere.path() : elsewhere / "none", out / "p2");
    else write_file(out / "p2", "mine");
    Made made;
    std::string first = extract_lines({true, false, false}, made);
    first.resize(first.find("Note: gzip data"));

    ToolResult r = run_tool({"-s", "p", source}, out.path());

    const Part& gz = parts[1];
    EXPECT_EQ(r.out, first + "Note: gzip data at abs " + std::to_string(gz.start) + " " + hex(gz.start) +
                         " holds an archive, unpacking\n" + dir_error(ENOTDIR) + failed_call_note("p2", ENOTDIR, 0) +
                         stop_end(parts[0].archive.made));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(read_tree(elsewhere.path()).empty());
    EXPECT_EQ(fs::is_symlink(out / "p2"), w.link);
    if (!w.link) {
        EXPECT_EQ(read_file(out / "p2"), "mine");
    }
    EXPECT_FALSE(fs::exists(out / "p3"));
}

INSTANTIATE_TEST_SUITE_P(Subdir, SubdirInTheWay,
                         ::testing::Values(InTheWay{"LinkToADirectoryOutside", true, true},
                                           InTheWay{"DanglingLink", true, false},
                                           InTheWay{"File", false, false}),
                         ByCaseName());

mode_t mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// With -p a directory gets its mode once nothing more is made in it: for a
// part with a directory of its own, when the next part begins.
TEST(SubdirPreserve, EachPartsDirectoriesGetTheirModesBeneathIt) {
    if (!have("gzip")) GTEST_SKIP() << "gzip missing";
    ScratchDir in, out;
    auto part = [](const std::string& file) {
        return ArchiveBuilder().typed("ro", 040555).file("ro/" + file, file).trailer().pad_to(512).bytes();
    };
    write_file(in / "img", part("a") + packed_by("gzip -c -n", in, part("b")));

    ToolResult r = run_tool({"-p", "-s", "p", in / "img"}, out.path());

    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("Error:"), std::string::npos) << r.out;
    EXPECT_EQ(read_file(out / "p1/ro/a"), "a");
    EXPECT_EQ(read_file(out / "p2/ro/b"), "b");
    EXPECT_EQ(mode_of(out / "p1/ro"), 0555u);
    EXPECT_EQ(mode_of(out / "p2/ro"), 0555u);
}

}  // namespace
