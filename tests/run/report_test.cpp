// --report FILE: JSON Lines read back by a real JSON parser and held against
// the lines the run printed and the tree it made, for every outcome an entry
// can have, on one thread and on four.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>

#include "support/archive_builder.h"
#include "support/fed_tool.h"
#include "support/packed_bytes.h"
#include "support/report_reader.h"
#include "support/tool_runner.h"

using namespace testing_support;

namespace {

// A name as the lines print it: control bytes as \ooo, a backslash doubled.
std::string as_printed(const std::string& name) {
    std::string out;
    for (unsigned char c : name) {
        if (c == '\\') {
            out += "\\\\";
        } else if ((c >= 1 && c <= 31) || c == 127) {
            char octal[5];
            std::snprintf(octal, sizeof octal, "\\%03o", c);
            out += octal;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string made_as(const ReportObject& e) { return from_hex(e.text("made_as_hex")); }

std::vector<std::string> lines_of(const std::string& out) {
    std::vector<std::string> lines;
    for (size_t from = 0; from < out.size();) {
        size_t end = out.find('\n', from);
        if (end == std::string::npos) end = out.size();
        lines.push_back(out.substr(from, end - from));
        from = end + 1;
    }
    return lines;
}

// What each line with a name from the archive, matched by `pattern`, names.
std::vector<std::string> named_by(const std::string& out, const std::string& pattern) {
    std::vector<std::string> names;
    std::regex re(pattern);
    std::smatch m;
    for (const std::string& line : lines_of(out))
        if (std::regex_match(line, m, re)) names.push_back(m[1]);
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> printed_names_where(const ParsedReport& report, bool (*holds)(const ReportObject&)) {
    std::vector<std::string> names;
    for (const ReportObject& e : report.amended_entries())
        if (holds(e)) names.push_back(as_printed(made_as(e)));
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<uint64_t> offsets_in(const std::string& out, const std::string& pattern) {
    std::vector<uint64_t> at;
    for (const std::string& n : named_by(out, pattern)) at.push_back(std::stoull(n));
    std::sort(at.begin(), at.end());
    return at;
}

// The line an entry with a line of its own printed, as its object tells it.
std::string entry_line(const ReportObject& e) {
    std::string name = as_printed(made_as(e));
    if (e.text("kind") == "directory") return "Creating directory: " + name + " ";
    if (e.text("kind") == "special") return "Note: Special file not made - " + name + " ";
    char hex[24];
    std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(e.number("data_offset")));
    return "Extracting: " + name + " - " + std::to_string(e.number("size")) + "+" +
           std::to_string(e.number("name_size")) + " bytes, abs " + std::to_string(e.number("data_offset")) + " " + hex;
}

bool is_entry_line(const std::string& line) {
    if (line == "Creating directory: TRAILER!!! ") return false;
    return line.rfind("Creating directory: ", 0) == 0 || line.rfind("Extracting: ", 0) == 0 ||
           line.rfind("Note: Special file not made - ", 0) == 0;
}

// Every entry line printed, in order, is the line its object tells of.
void expect_entry_lines(const ParsedReport& report, const std::string& out) {
    std::vector<ReportObject> entries = report.amended_entries();
    std::vector<std::string> expected, printed;
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].number("entry"), i + 1);
        std::string outcome = entries[i].text("outcome");
        if (outcome != "excluded" && outcome != "listed") expected.push_back(entry_line(entries[i]));
    }
    for (const std::string& line : lines_of(out))
        if (is_entry_line(line)) printed.push_back(line);
    EXPECT_EQ(printed, expected);
}

// The report says what the lines said: every entry line in order, every note
// on an entry, the damage, the summary and the exit status.
// Under Windows the handle note gives the HANDLE's value, which differs from
// run to run: read it as 3, as the runner does with the console's lines.
std::string handle_as_3(std::string text) {
    const std::string note = "Note: Opened Handle ";
    size_t at = text.find(note);
    if (!windows_mode() || at == std::string::npos) return text;
    size_t digits = text.find_first_not_of("0123456789", at + note.size());
    return text.substr(0, at + note.size()) + "3" + text.substr(digits);
}

// Length of the strict UTF-8 character at `at`, or 0 for a byte that is none.
size_t utf8_length(const std::string& s, size_t at) {
    auto byte = [&](size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
    unsigned c = byte(at);
    if (c < 0x80) return 1;
    size_t n = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
    if (n == 0) return 0;
    for (size_t i = 1; i < n; ++i)
        if ((byte(at + i) & 0xc0) != 0x80) return 0;
    unsigned second = byte(at + 1);
    if ((c == 0xe0 && second < 0xa0) || (c == 0xed && second > 0x9f)) return 0;  // overlong, surrogate
    if ((c == 0xf0 && second < 0x90) || (c == 0xf4 && second > 0x8f)) return 0;  // overlong, past U+10FFFF
    return n;
}

// The console's bytes as the report's strings read back: a byte that is no
// strict UTF-8 stands as the character of its value.
std::string as_report_reads(const std::string& s) {
    std::string read;
    for (size_t i = 0; i < s.size();) {
        size_t n = utf8_length(s, i);
        if (n > 0) {
            read.append(s, i, n);
            i += n;
            continue;
        }
        unsigned char c = static_cast<unsigned char>(s[i++]);
        read += static_cast<char>(0xc0 | (c >> 6));
        read += static_cast<char>(0x80 | (c & 0x3f));
    }
    return read;
}

// The line objects, in order, are the console's lines letter for letter, and
// each follows the entry whose line came last.
void expect_lines_as_printed(const ParsedReport& report, const std::string& out) {
    std::string said;
    uint64_t after = 0;
    uint64_t entries_seen = 0;
    for (const ReportObject& o : report.objects) {
        if (o.type() == "entry") entries_seen = o.number("entry");
        if (o.type() != "line") continue;
        EXPECT_FALSE(o.flag("text_cut")) << o.text("id");
        EXPECT_GE(o.number("after_entry"), after) << o.text("text");
        EXPECT_GE(o.number("after_entry"), entries_seen) << o.text("text");
        after = o.number("after_entry");
        if (o.text("class") != "listing") said += o.text("text");
    }
    EXPECT_EQ(handle_as_3(said), as_report_reads(out));
}

void expect_agrees(const ParsedReport& report, const ToolResult& r) {
    ASSERT_TRUE(report.ok) << report.error;
    ASSERT_FALSE(report.objects.empty());
    std::vector<ReportObject> ends = report.of_type("end");
    ASSERT_EQ(ends.size(), 1u);
    const ReportObject& end = report.objects.back();
    ASSERT_EQ(end.type(), "end");
    EXPECT_EQ(end.number("exit"), static_cast<uint64_t>(r.status));

    std::vector<ReportObject> entries = report.amended_entries();
    expect_entry_lines(report, r.out);
    expect_lines_as_printed(report, r.out);
    EXPECT_EQ(end.number("entries"), entries.size());
    EXPECT_EQ(end.number("parts"), report.of_type("part").size());

    EXPECT_EQ(named_by(r.out, "Note: (.*) may hold wrong bytes, its \\w+ data failed its check "),
              printed_names_where(report, [](const ReportObject& e) { return e.flag("wrong_bytes"); }));
    EXPECT_EQ(named_by(r.out, "Note: (.*) fails its checksum "),
              printed_names_where(report, [](const ReportObject& e) { return e.text("checksum") == "failed"; }));
    EXPECT_EQ(named_by(r.out, "Error: Unsafe name refused - (.*) "),
              printed_names_where(report, [](const ReportObject& e) { return e.text("outcome") == "refused"; }));
    EXPECT_EQ(named_by(r.out, "Note: (.*) exists, kept "),
              printed_names_where(report, [](const ReportObject& e) { return e.text("outcome") == "kept"; }));
    std::vector<std::string> lost;
    for (const ReportObject& e : entries)
        if (e.number("lost_bytes") > 0)
            lost.push_back(as_printed(made_as(e)) + " holds " + std::to_string(e.number("lost_bytes")));
    std::sort(lost.begin(), lost.end());
    EXPECT_EQ(named_by(r.out, "Note: (.* holds \\d+) bytes lost to damage, written as NUL "), lost);

    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("Note: Made (\\d+) files and (\\d+) directories, (\\d+) entries "
                                                         "not made, (\\d+) bytes skipped \n")))
        << r.out;
    EXPECT_EQ(end.number("files_made"), std::stoull(m[1]));
    EXPECT_EQ(end.number("dirs_made"), std::stoull(m[2]));
    EXPECT_EQ(end.number("not_made"), std::stoull(m[3]));
    EXPECT_EQ(end.number("skipped"), std::stoull(m[4]));

    // Damage in a part a fatal stop cut has no part object to be in.
    if (r.status == 1) return;
    std::vector<uint64_t> damage, resumes;
    for (const ReportObject& p : report.of_type("part")) {
        std::vector<uint64_t> d = p.numbers("damage"), s = p.numbers("resumes");
        EXPECT_EQ(p.number("damage_count"), d.size());
        EXPECT_EQ(p.number("resume_count"), s.size());
        EXPECT_EQ(p.text("state"), d.empty() ? p.text("state") : "damaged");
        damage.insert(damage.end(), d.begin(), d.end());
        resumes.insert(resumes.end(), s.begin(), s.end());
    }
    std::sort(damage.begin(), damage.end());
    std::sort(resumes.begin(), resumes.end());
    EXPECT_EQ(offsets_in(r.out, "Warning: \\w+ data is damaged at abs (\\d+) [0-9a-f]+"), damage);
    EXPECT_EQ(offsets_in(r.out, "Note: \\w+ data resumes at abs (\\d+) [0-9a-f]+, \\d+ bytes passed over"), resumes);
}

struct Reported {
    ToolResult result;
    std::string report;  // the file's bytes
    ParsedReport parsed;
};

Reported run_reported(std::vector<std::string> args, const std::string& cwd, const std::string& report_path) {
    args.insert(args.begin(), {"--report", report_path});
    Reported run;
    run.result = run_tool(args, cwd);
    run.report = read_file(report_path);
    run.parsed = parse_report(run.report);
    return run;
}

// The run on one thread and on four, each into a fresh directory that
// `prepare` fills first; `check` looks at each, and the two reports are alike.
template <class Check>
void on_one_and_four_threads(const std::vector<std::string>& args, const std::string& report_path, Check check,
                             void (*prepare)(const ScratchDir&) = nullptr) {
    std::string reports[2];
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        ScratchDir out;
        if (prepare) prepare(out);
        std::vector<std::string> with_threads{"--threads", std::to_string(threads)};
        with_threads.insert(with_threads.end(), args.begin(), args.end());
        Reported run = run_reported(with_threads, out.path(), report_path);
        check(run, out);
        reports[threads == 1 ? 0 : 1] = run.report;
    }
    EXPECT_EQ(reports[0], reports[1]);
}

const ReportObject* entry_named(const std::vector<ReportObject>& entries, const std::string& name) {
    for (const ReportObject& e : entries)
        if (from_hex(e.text("name_hex")) == name) return &e;
    return nullptr;
}

// A 070702 entry whose header sums its data wrong.
void add_bad_sum(ArchiveBuilder& b, const std::string& name, const std::string& data) {
    std::string one = header({name, data, "070702"});
    one.replace(102, 8, "00000001");
    b.raw(one + name + std::string(1, '\0'));
    b.pad_to(4);
    b.raw(data);
    b.pad_to(4);
}

struct Expected {
    const char* name;  // as the archive holds it
    const char* outcome;
    bool loss;
    const char* checksum;
};

// Every outcome a plain archive gives its entries, and the names that are no
// UTF-8: each as its object says, the same on one thread and on four.
TEST(Report, PlainArchiveTellsEveryOutcome) {
    const std::string odd = "caf\xc3\xa9\xff\x01\"\\";
    const std::string lone("x\xe9");
    ArchiveBuilder b;
    b.dir("d").file("d/whole", "whole data\n").file("../evil", "evil").file("skip.log", "skip me");
    b.file("keep", "new bytes");
    add_bad_sum(b, "sum", "summed");
    b.entry({"sumok", "ok!", "070702"}).file(odd, "odd\n").file(lone, "lone\n").file("/abs", "abs\n");
    b.typed("fifo", 010644).trailer();
    ScratchDir in;
    write_file(in / "a.cpio", b.bytes());
    const std::vector<Expected> table{
        {"d", "whole", false, "none"},          {"d/whole", "whole", false, "none"},
        {"../evil", "refused", true, "none"},   {"skip.log", "excluded", false, "none"},
        {"keep", "kept", false, "none"},        {"sum", "checksum_failed", true, "failed"},
        {"sumok", "whole", false, "passed"},    {odd.c_str(), "whole", false, "none"},
        {"x\xe9", "whole", false, "none"},      {"/abs", "whole", false, "none"},
        {"fifo", "not_made", false, "none"},
    };

    auto prepare = [](const ScratchDir& out) { write_file(out / "keep", "old bytes"); };
    std::vector<std::string> args{"-k", "--exclude", "*.log", in / "a.cpio"};
    on_one_and_four_threads(args, in / "r.jsonl", [&](const Reported& run, const ScratchDir& out) {
        expect_agrees(run.parsed, run.result);
        EXPECT_EQ(run.result.status, 3);
        std::vector<ReportObject> entries = run.parsed.amended_entries();
        ASSERT_EQ(entries.size(), table.size());
        for (const Expected& x : table) {
            SCOPED_TRACE(x.name);
            const ReportObject* e = entry_named(entries, x.name);
            ASSERT_TRUE(e);
            EXPECT_EQ(e->text("outcome"), x.outcome);
            EXPECT_EQ(e->flag("loss"), x.loss);
            EXPECT_EQ(e->text("checksum"), x.checksum);
            EXPECT_EQ(e->number("part"), 1u);
        }
        // The rule for bytes that are no UTF-8: each stands as the character of its value.
        auto field = [&](const std::string& name, const char* key) {
            const ReportObject* e = entry_named(entries, name);
            return e ? e->fields.at(key) : std::string("no entry ") + name;
        };
        EXPECT_EQ(field(odd, "name"), "s" + to_hex("caf\u00e9\u00ff\x01\"\\"));
        EXPECT_EQ(field(lone, "name"), "s" + to_hex("x\u00e9"));
        EXPECT_EQ(field(lone, "name_hex"), "s" + to_hex("78e9"));
        EXPECT_EQ(field("/abs", "made_as"), "s" + to_hex("abs"));
        EXPECT_EQ(field("fifo", "kind"), "s" + to_hex("special"));
        EXPECT_EQ(field("d", "kind"), "s" + to_hex("directory"));
        EXPECT_EQ(field("d/whole", "mode"), "n" + std::to_string(0100644));

        std::vector<ReportObject> parts = run.parsed.of_type("part");
        ASSERT_EQ(parts.size(), 1u);
        EXPECT_EQ(parts[0].text("kind"), "cpio");
        EXPECT_EQ(parts[0].number("start"), 0u);
        EXPECT_EQ(parts[0].number("entries"), table.size());
        EXPECT_EQ(parts[0].text("state"), "damaged");  // a name refused, as --examine says of a part

        auto tree = read_tree(out.path());
        EXPECT_EQ(tree["d/whole"], "whole data\n");
        EXPECT_EQ(tree["keep"], "old bytes");
        EXPECT_EQ(tree["abs"], "abs\n");
        EXPECT_EQ(tree.count("skip.log"), 0u);
        EXPECT_EQ(tree.count("fifo"), 0u);
    }, prepare);
}

// Data cut by the end of the source is a fatal stop: the lines written up to
// there are whole, the entry it cut says so, and the end comes last.
TEST(Report, FatalStopLeavesWholeLines) {
    ArchiveBuilder b;
    b.file("first", "1").file("second", std::string(100, 's'));
    std::string cut = b.bytes().substr(0, b.size() - 60);
    ScratchDir in;
    write_file(in / "cut.cpio", cut);
    on_one_and_four_threads({in / "cut.cpio"}, in / "r.jsonl", [](const Reported& run, const ScratchDir&) {
        EXPECT_EQ(run.result.status, 1);
        expect_agrees(run.parsed, run.result);
        std::vector<ReportObject> entries = run.parsed.amended_entries();
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0].text("outcome"), "whole");
        EXPECT_EQ(entries[1].text("outcome"), "cut");
        EXPECT_TRUE(entries[1].flag("cut"));
        EXPECT_TRUE(entries[1].flag("loss"));
        EXPECT_TRUE(run.parsed.of_type("part").empty());
    });
}

// A read that fails inside a big file's data, after a window or more of it,
// cuts that file on one thread and on four alike.
TEST(Report, ReadFaultCutsTheFileItFallsIn) {
    if (windows_mode()) GTEST_SKIP() << "the fault is made by wrapping the POSIX read";
    ArchiveBuilder b;
    b.file("small", "s\n").file("big", std::string(200000, 'b')).file("after", "a\n").trailer();
    ScratchDir in;
    write_file(in / "a.cpio", b.bytes());
    setenv("PONDREL_TEST_FAULTY_FILE", (in / "a.cpio").c_str(), 1);
    setenv("PONDREL_TEST_FAULT_AT", "150000", 1);
    std::string reports[2];
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        ScratchDir out;
        ToolResult r = run_other_binary(
            PONDREL_READ_FAILS_BINARY, {"--threads", std::to_string(threads), "--report", in / "r.jsonl", in / "a.cpio"},
            out.path());
        reports[threads == 1 ? 0 : 1] = read_file(in / "r.jsonl");
        ParsedReport parsed = parse_report(reports[threads == 1 ? 0 : 1]);
        EXPECT_EQ(r.status, 1);
        expect_agrees(parsed, r);
        std::vector<ReportObject> entries = parsed.amended_entries();
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0].text("outcome"), "whole");
        EXPECT_EQ(entries[1].text("outcome"), "cut");
    }
    unsetenv("PONDREL_TEST_FAULTY_FILE");
    unsetenv("PONDREL_TEST_FAULT_AT");
    EXPECT_EQ(reports[0], reports[1]);
}

// A stop signal in the middle of a run from a pipe ends the report too.
TEST(Report, StopSignalEndsTheReport) {
    if (windows_mode()) GTEST_SKIP() << "POSIX signals";
    ArchiveBuilder head;
    head.dir("a").file("a/one", "one\n").file("a/two", std::string(5000, '2'));
    ScratchDir in, out;
    FedTool tool({"--report", in / "r.jsonl", "/dev/stdin"}, out.path());
    ASSERT_TRUE(tool.wait_for_output("Note: Opened Handle 3 \n", 5000)) << tool.output();
    ASSERT_TRUE(tool.feed(head.bytes()));
    // Only time for the lines to come; the checks hold without them.
    tool.wait_for_output("Extracting: a/two ", 300);
    tool.send(SIGTERM);
    ToolResult r = tool.finish(30);

    ParsedReport report = parse_report(read_file(in / "r.jsonl"));
    ASSERT_TRUE(report.ok) << report.error;
    ASSERT_FALSE(report.objects.empty());
    const ReportObject& end = report.objects.back();
    EXPECT_EQ(end.type(), "end");
    EXPECT_EQ(end.number("signal"), static_cast<uint64_t>(SIGTERM));
    EXPECT_EQ(end.number("exit"), static_cast<uint64_t>(128 + SIGTERM));
    EXPECT_EQ(r.status, 128 + SIGTERM);
    expect_entry_lines(report, r.out);
}

struct StreamCase {
    const char* title;
    const char* command;  // packs stdin to stdout
    const char* mark;     // the field the damage must set on some entry
    size_t (*damage_at)(const std::string& packed);
};

size_t middle(const std::string& packed) { return packed.size() / 2; }

// Inside the second of lzop's blocks, whose bytes are then lost and stand as NUL.
size_t second_lzop_block(const std::string& packed) {
    std::vector<size_t> blocks = lzop_blocks(packed, lzop_header_size("lzop -c"));
    return blocks.size() > 2 ? (blocks[1] + blocks[2]) / 2 : packed.size() / 2;
}

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.title; }

class DamagedStream : public ::testing::TestWithParam<StreamCase> {};

// An intact member, a damaged one, an intact one: the damage and where the
// stream went on are the part's, what the damage did is its entries'.
TEST_P(DamagedStream, DamageAndItsEntriesAreTold) {
    const StreamCase& c = GetParam();
    if (!have_tool(std::string(c.command))) GTEST_SKIP() << c.command << " is not installed";
    ArchiveBuilder first, middle, last;
    first.dir("etc").file("etc/a.txt", "first member\n");
    middle.file("big.txt", varied_lines(1200000, 7)).file("mid.txt", "middle\n");
    last.file("b.txt", std::string(8000, 'b')).file("c.txt", "last\n").trailer();
    std::string damaged = packed_by(c.command, middle.bytes());
    ASSERT_FALSE(damaged.empty());
    damaged[c.damage_at(damaged)] ^= 0x55;
    std::string stream = packed_by(c.command, first.bytes()) + damaged + packed_by(c.command, last.bytes());
    std::map<std::string, std::string> data{{"etc/a.txt", "first member\n"},
                                            {"big.txt", varied_lines(1200000, 7)},
                                            {"mid.txt", "middle\n"},
                                            {"b.txt", std::string(8000, 'b')},
                                            {"c.txt", "last\n"}};
    ScratchDir in;
    write_file(in / "img", stream);

    on_one_and_four_threads({in / "img"}, in / "r.jsonl", [&](const Reported& run, const ScratchDir& out) {
        expect_agrees(run.parsed, run.result);
        EXPECT_EQ(run.result.status, 3);
        // The parts are those --examine lists, and the damage is in them.
        std::vector<ReportObject> parts = run.parsed.of_type("part");
        std::string rows;
        uint64_t damage = 0;
        for (const ReportObject& p : parts) {
            for (const char* key : {"start", "end", "size"}) rows += std::to_string(p.number(key)) + "\t";
            rows += p.text("kind") + "\t" + std::to_string(p.number("unpacked")) + "\t" +
                    std::to_string(p.number("entries")) + "\t" + p.text("state") + "\n";
            damage += p.number("damage_count");
        }
        EXPECT_EQ(rows, run_tool({"--examine", "--raw", in / "img"}, out.path()).out);
        EXPECT_GE(damage, 1u);
        ASSERT_FALSE(parts.empty());
        EXPECT_EQ(parts.back().number("end"), stream.size());
        std::vector<ReportObject> entries = run.parsed.amended_entries();
        EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [&](const ReportObject& e) {
            return std::string(c.mark) == "lost_bytes" ? e.number("lost_bytes") > 0 : e.flag(c.mark);
        })) << run.report;
        // Whatever the report calls whole is in the tree as the archive held it.
        auto tree = read_tree(out.path());
        for (const ReportObject& e : entries) {
            if (e.text("outcome") != "whole" || e.text("kind") != "file") continue;
            EXPECT_EQ(tree[made_as(e)], data[made_as(e)]) << made_as(e);
        }
        const ReportObject* c_txt = entry_named(entries, "c.txt");
        ASSERT_TRUE(c_txt);
        EXPECT_EQ(c_txt->text("outcome"), "whole");
        EXPECT_EQ(tree["c.txt"], "last\n");
    });
}

INSTANTIATE_TEST_SUITE_P(Kinds, DamagedStream,
                         ::testing::Values(StreamCase{"GzipMemberFailsItsCheck", "gzip -n -c", "wrong_bytes", middle},
                                           StreamCase{"LzopBlockLost", "lzop -c", "lost_bytes", second_lzop_block}),
                         [](const ::testing::TestParamInfo<StreamCase>& info) { return info.param.title; });

// With "-" the report is standard output and the lines go to standard error,
// unchanged; where standard output carries something else it is refused.
TEST(Report, ToStandardOutput) {
    ArchiveBuilder b;
    b.dir("d").file("d/x", "x\n").file("../up", "u").trailer();
    ScratchDir in, plain_dir, file_dir, out_dir;
    write_file(in / "a.cpio", b.bytes());

    ToolResult plain = run_tool({in / "a.cpio"}, plain_dir.path());
    Reported to_file = run_reported({in / "a.cpio"}, file_dir.path(), in / "r.jsonl");
    ToolResult to_out = run_tool({"--report", "-", in / "a.cpio"}, out_dir.path());

    EXPECT_EQ(to_file.result.out, plain.out);
    EXPECT_EQ(to_out.err, plain.out);
    EXPECT_EQ(handle_as_3(to_out.out), handle_as_3(to_file.report));
    EXPECT_EQ(to_out.status, plain.status);
    ParsedReport parsed = parse_report(to_out.out);
    ToolResult as_lines = to_out;
    as_lines.out = to_out.err;
    expect_agrees(parsed, as_lines);

    ToolResult misuse = run_tool({"--threads", "0", in / "a.cpio"}, out_dir.path());
    for (const char* other : {"-O", "-t", "--examine"}) {
        SCOPED_TRACE(other);
        ToolResult refused = run_tool({"--report", "-", other, in / "a.cpio"}, out_dir.path());
        EXPECT_EQ(refused.status, 2);
        EXPECT_EQ(refused.out, misuse.out);
    }
}

// A report that cannot be made is refused as a malformed value would be, before
// anything is made; one in another directory than the target is made there.
TEST(Report, FileIsMadeWhereNamedOrRefused) {
    ArchiveBuilder b;
    b.file("x", "x\n").trailer();
    ScratchDir in, out;
    write_file(in / "a.cpio", b.bytes());

    ToolResult misuse = run_tool({"--threads", "0", in / "a.cpio"}, out.path());
    ToolResult refused = run_tool({"--report", in / "no/such/dir/r.jsonl", in / "a.cpio"}, out.path());
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.out, misuse.out);
    EXPECT_TRUE(read_tree(out.path()).empty());

    ToolResult made = run_tool({"-C", "sub", "--report", "r.jsonl", in / "a.cpio"}, out.path());
    EXPECT_EQ(made.status, 0);
    auto tree = read_tree(out.path());
    EXPECT_EQ(tree["sub/x"], "x\n");
    EXPECT_EQ(tree.count("sub/r.jsonl"), 0u);
    ParsedReport parsed = parse_report(tree["r.jsonl"]);
    expect_agrees(parsed, made);
}

// Many entries in many directories, many handed to workers, some left out, a
// plain archive and a compressed one: the same report for every thread count,
// with -q too, whose lines leave most out.
TEST(Report, SameForEveryThreadCountAndQuiet) {
    if (!have_tool(std::string("gzip"))) GTEST_SKIP() << "gzip is not installed";
    ArchiveBuilder plain, packed;
    for (int d = 0; d < 12; ++d) {
        std::string dir = "dir" + std::to_string(d);
        plain.dir(dir);
        for (int f = 0; f < 15; ++f)
            plain.file(dir + "/f" + std::to_string(f) + (f % 4 == 0 ? ".log" : ".txt"),
                       std::string(100 + 997 * f, static_cast<char>('a' + f)));
    }
    plain.file("../refused", "r").trailer();
    // No trailer ends the stream nor the plain archive after it: their parts end
    // with the stream's bytes and with the source, NUL bytes before it.
    for (int f = 0; f < 40; ++f) packed.file("z/p" + std::to_string(f), varied_lines(3000 + f, f));
    ArchiveBuilder after;
    for (int f = 0; f < 20; ++f) after.file("after/a" + std::to_string(f), std::string(50 + f, 'a'));
    ScratchDir in;
    write_file(in / "img", plain.bytes() + std::string(512, '\0') + packed_by("gzip -n -c", packed.bytes()) +
                               after.bytes() + std::string(1024, '\0'));

    std::string first;
    for (const char* quiet : {"", "-q"}) {
        for (int threads : {1, 2, 4}) {
            SCOPED_TRACE(std::string(quiet) + " " + std::to_string(threads));
            ScratchDir out;
            std::vector<std::string> args{"--threads", std::to_string(threads), "--exclude", "*.log", in / "img"};
            if (*quiet) args.insert(args.begin(), quiet);
            Reported run = run_reported(args, out.path(), in / "r.jsonl");
            ASSERT_TRUE(run.parsed.ok) << run.parsed.error;
            if (!*quiet) expect_agrees(run.parsed, run.result);
            EXPECT_EQ(run.result.status, 3);
            EXPECT_EQ(run.parsed.of_type("part").size(), 3u);
            if (first.empty()) first = run.report;
            EXPECT_EQ(run.report, first);
        }
    }
}

// --list and --examine make nothing: every entry is listed.
TEST(Report, ListedEntriesWhenNothingIsMade) {
    ArchiveBuilder b;
    b.dir("d").file("d/x", "x\n").trailer();
    ScratchDir in, out;
    write_file(in / "a.cpio", b.bytes());
    for (const char* mode : {"--list", "--examine"}) {
        SCOPED_TRACE(mode);
        Reported run = run_reported({mode, in / "a.cpio"}, out.path(), in / "r.jsonl");
        ASSERT_TRUE(run.parsed.ok) << run.parsed.error;
        std::vector<ReportObject> entries = run.parsed.amended_entries();
        ASSERT_EQ(entries.size(), 2u);
        for (const ReportObject& e : entries) EXPECT_EQ(e.text("outcome"), "listed");
        EXPECT_EQ(run.parsed.of_type("part").size(), 1u);
        EXPECT_EQ(run.result.status, 0);
    }
    EXPECT_TRUE(read_tree(out.path()).empty());
}

// The text between a heading and the next one of its level.
std::string section(const std::string& text, const std::string& heading, const std::string& next) {
    size_t from = text.find(heading);
    if (from == std::string::npos) return "";
    size_t to = text.find(next, from + heading.size());
    return text.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

bool has_word(const std::string& text, const std::string& word) {
    return std::regex_search(text, std::regex("(^|[^a-z_])" + word + "([^a-z_]|$)"));
}

// Every key the report writes, and every word it gives as a value, is listed
// where the README and the manual page describe the report.
TEST(Report, FieldsAreListedInTheReadmeAndTheManual) {
    ArchiveBuilder b;
    b.dir("d").file("d/x", "x\n").file("../up", "u");
    add_bad_sum(b, "sum", "s");
    b.entry({"ok", "k", "070702"}).typed("fifo", 010644).trailer();
    std::string stream = packed_by("gzip -n -c", b.bytes());
    if (stream.empty()) GTEST_SKIP() << "gzip is not installed";
    stream[stream.size() - 8] ^= 1;  // the member's CRC32
    ScratchDir in, out;
    write_file(in / "img", b.bytes() + std::string(512, '\0') + stream);
    Reported run = run_reported({in / "img"}, out.path(), in / "r.jsonl");
    ASSERT_TRUE(run.parsed.ok) << run.parsed.error;
    ASSERT_FALSE(run.parsed.of_type("amend").empty());

    const std::string readme = section(read_file(PONDREL_SOURCE_DIR "/README.md"), "\n## Report\n", "\n## ");
    std::string page = section(read_file(PONDREL_SOURCE_DIR "/doc/pondrel.1"), "\n.SH REPORT\n", "\n.SH ");
    page = std::regex_replace(page, std::regex("\\\\-"), "-");
    ASSERT_FALSE(readme.empty());
    ASSERT_FALSE(page.empty());
    std::set<std::string> words;
    for (const ReportObject& o : run.parsed.objects) {
        for (const std::string& key : o.keys) words.insert(key);
        // A part's kind is a compression's name, as --examine gives it.
        for (const char* key : {"type", "outcome", "kind", "checksum", "state"})
            if (o.has(key) && !(o.type() == "part" && std::string(key) == "kind")) words.insert(o.text(key));
    }
    for (const std::string& w : words) {
        EXPECT_TRUE(has_word(readme, w)) << w << " is not in the README's Report section";
        EXPECT_TRUE(has_word(page, w)) << w << " is not in the manual's REPORT section";
    }
}

}  // namespace
