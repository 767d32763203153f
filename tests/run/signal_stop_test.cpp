// SIGINT, SIGTERM or SIGHUP in the middle of a run: the tool stops its
// workers, leaves only what entries with a line made, removes its
// temporaries, says which signal stopped it last and exits with 128 + it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "support/archive_builder.h"
#include "support/fed_tool.h"
#include "support/tool_runner.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::string stopped_line(int sig) { return "Error: Stopped by signal " + std::to_string(sig) + " \n"; }

// An archive and the offset each of its entries ends at.
struct Cut {
    ArchiveBuilder b;
    std::vector<size_t> ends;
    std::vector<std::string> names;
    void dir(const std::string& name) { mark(b.dir(name), name); }
    void file(const std::string& name, const std::string& data) { mark(b.file(name, data), name); }
    void linked(const std::string& name, uint32_t ino, uint32_t nlink, const std::string& data = "") {
        mark(b.linked(name, ino, nlink, data), name);
    }
    void mark(ArchiveBuilder&, const std::string& name) {
        ends.push_back(b.size());
        names.push_back(name);
    }
};

// Names that exist before the run: one file with a second name (written
// through a temporary), plain ones workers decline and the run cuts.
void make_existing(const std::string& x) {
    fs::create_directories(x + "/old");
    write_file(x + "/old/a", "old a");
    fs::create_hard_link(x + "/old/a", x + "/old/a.alias");
    write_file(x + "/old/b", "old b");
    write_file(x + "/old/c", "old c");
}

std::set<std::string> names_in(const std::string& root) {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(root)) names.insert(fs::relative(e.path(), root).string());
    return names;
}

// The names the entry lines of `out` give.
std::set<std::string> named_by_lines(const std::string& out) {
    std::set<std::string> named;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(at, end - at);
        at = end + 1;
        const std::string extracting = "Extracting: ", creating = "Creating directory: ";
        if (line.rfind(extracting, 0) == 0) {
            size_t dash = line.find(" - ", extracting.size());
            if (dash != std::string::npos) named.insert(line.substr(extracting.size(), dash - extracting.size()));
        } else if (line.rfind(creating, 0) == 0 && line.size() > creating.size() && line.back() == ' ') {
            named.insert(line.substr(creating.size(), line.size() - creating.size() - 1));
        }
    }
    return named;
}

// What every stopped run must leave, whenever the signal came.
void expect_stopped_cleanly(const ToolResult& r, int killed_by, int sig, const std::string& x,
                            const std::set<std::string>& existing) {
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(killed_by, 0) << "the tool died of signal " << killed_by << " instead of stopping";
    EXPECT_EQ(r.status, 128 + sig);
    const std::string last = stopped_line(sig);
    EXPECT_TRUE(r.out.size() >= last.size() && r.out.compare(r.out.size() - last.size(), last.size(), last) == 0)
        << "the last line is not " << last << "output:\n" << r.out.substr(r.out.size() > 600 ? r.out.size() - 600 : 0);
    std::set<std::string> named = named_by_lines(r.out);
    for (const std::string& name : names_in(x)) {
        EXPECT_EQ(fs::path(name).filename().string().rfind(".pondrel-", 0), std::string::npos)
            << "a temporary is left: " << name;
        EXPECT_TRUE(existing.count(name) || named.count(name)) << name << " was made but has no line";
    }
    EXPECT_EQ(read_file(x + "/old/a.alias"), "old a") << "another name of a replaced file lost its bytes";
}

std::string numbered(const char* prefix, int n) { return std::string(prefix).append(std::to_string(n)); }

// Many entries across directories, names that exist already, a hard-link
// set with its data last and one with its data first.
Cut busy_archive() {
    Cut c;
    c.dir("old");
    c.file("old/a", "new a");
    for (int j = 0; j < 4; ++j) c.dir(numbered("n", j));
    c.dir("h");
    for (int i = 0; i < 40; ++i) {
        for (int j = 0; j < 4; ++j)
            c.file(numbered("n", j) + numbered("/f", i),
                   std::string(200 + 37 * i + j, static_cast<char>('a' + (i + j) % 26)));
        if (i == 5) c.file("old/b", "new b");
        if (i == 8) c.linked("h/l1", 7, 3);
        if (i == 12) c.linked("h/l2", 7, 3);
        if (i == 20) c.linked("h/l3", 7, 3, "linked data");
        if (i == 24) c.linked("h/m1", 8, 2, "first has the data");
        if (i == 28) c.linked("h/m2", 8, 2);
        if (i == 30) c.file("old/c", "new c");
    }
    return c;
}

class SignalStop : public ::testing::Test {
protected:
    void SetUp() override {
        if (windows_mode()) GTEST_SKIP() << "POSIX signals";
    }
};

}  // namespace

// The signal comes while the tool waits for more of the archive, at several
// points, each after the lines of the entries that came had time to show,
// or at once while the entries fed are still being made.
TEST_F(SignalStop, StopsCleanlyAtAnyPoint) {
    Cut c = busy_archive();
    const std::string archive = c.b.bytes();
    struct Point {
        size_t entries;   // whole entries fed
        size_t more;      // bytes of the next one
        bool let_settle;  // wait for the last whole entry's line first
    };
    const size_t n = c.ends.size();
    const Point points[] = {
        {3, 0, true}, {n / 3, 60, true}, {n - 1, 0, true}, {n / 2, 0, false}, {n - 1, 200, false},
    };
    for (int sig : kSignals) for (int threads : {1, 4}) for (const Point& p : points) {
        SCOPED_TRACE("signal " + std::to_string(sig) + ", " + std::to_string(threads) + " threads, after " +
                     std::to_string(p.entries) + " entries and " + std::to_string(p.more) + " bytes" +
                     (p.let_settle ? "" : ", at once"));
        ScratchDir scratch;
        std::string x = scratch / "x";
        make_existing(x);
        const std::set<std::string> existing = names_in(x);
        FedTool tool({"--threads", std::to_string(threads), "/dev/stdin"}, x);
        ASSERT_TRUE(tool.wait_for_output("Note: Opened Handle 3 \n", 5000)) << tool.output();
        ASSERT_TRUE(tool.feed(archive.substr(0, c.ends[p.entries - 1] + p.more)));
        if (p.let_settle) {
            // Only time for the lines to come; the checks hold without them.
            const std::string& name = c.names[p.entries - 1];
            if (!tool.wait_for_output(": " + name + " ", 300)) std::printf("[ no line yet for %s ]\n", name.c_str());
        }
        tool.send(sig);
        ToolResult r = tool.finish(10);
        expect_stopped_cleanly(r, tool.killed_by(), sig, x, existing);
        if (HasFailure()) return;
    }
}

// A big file being written when the signal comes, in place of a file with
// another name: no temporary stays, the other name keeps its bytes.
TEST_F(SignalStop, StopsCleanlyWhileABigFileIsWritten) {
    for (int sig : kSignals) for (int threads : {1, 4}) {
        SCOPED_TRACE("signal " + std::to_string(sig) + ", " + std::to_string(threads) + " threads");
        ScratchDir scratch;
        std::string x = scratch / "x";
        make_existing(x);
        const std::set<std::string> existing = names_in(x);
        ArchiveBuilder b;
        b.dir("old").file("old/c", "new c").file("old/a", std::string(8 << 20, 'B'));
        // The header, its name and the first mebibyte of the 8 MiB file.
        const std::string part = b.bytes().substr(0, b.size() - (7 << 20));
        FedTool tool({"--threads", std::to_string(threads), "/dev/stdin"}, x);
        ASSERT_TRUE(tool.wait_for_output("Note: Opened Handle 3 \n", 5000)) << tool.output();
        ASSERT_TRUE(tool.feed(part));
        // Being written: its new bytes are on disk, under its name or a temporary one.
        struct stat alias;
        ASSERT_EQ(stat((x + "/old/a.alias").c_str(), &alias), 0);
        bool writing = false;
        for (int i = 0; i < 2500 && !writing; ++i) {
            for (const auto& e : fs::directory_iterator(x + "/old")) {
                struct stat st;
                std::string name = e.path().filename().string();
                bool candidate = name == "a" || name.rfind(".pondrel-", 0) == 0;
                if (candidate && lstat(e.path().c_str(), &st) == 0 && st.st_ino != alias.st_ino && st.st_size > 0)
                    writing = true;
            }
            if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_TRUE(writing) << "old/a was never being written\n" << tool.output();
        tool.send(sig);
        ToolResult r = tool.finish(10);
        expect_stopped_cleanly(r, tool.killed_by(), sig, x, existing);
        EXPECT_NE(r.out.find("Extracting: old/a - 8388608+6 bytes"), std::string::npos) << r.out;
        if (HasFailure()) return;
    }
}
