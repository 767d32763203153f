// Files made by worker threads beside the scan: every run must print the
// same lines, leave the same tree and end with the same status as the same
// run on one thread (`--threads 1`), also when it stops in the middle.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <random>

#include "support/archive_builder.h"
#include "support/packed_streams.h"
#include "support/tool_runner.h"

using namespace testing_support;

namespace {

// Everything a run leaves to look at.
struct Seen {
    std::string out;
    int status = -1;
    std::map<std::string, std::string> tree;  // links as "<link>" + target
};

// Walked by descriptors relative to each directory, so trees deeper than a
// whole path may be long are read too.
void snapshot_below(int dir, const std::string& prefix, std::map<std::string, std::string>& tree) {
    DIR* d = fdopendir(dir);
    if (!d) return;
    while (const dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string rel = prefix + name;
        struct stat st;
        if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            ssize_t n = readlinkat(dir, name.c_str(), target, sizeof target);
            tree[rel] = "<link>" + std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
        } else if (S_ISDIR(st.st_mode)) {
            tree[rel] = "<dir>";
            int sub = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) snapshot_below(sub, rel + "/", tree);
        } else {
            std::string bytes;
            int fd = openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            char buffer[65536];
            for (ssize_t n; fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
            if (fd >= 0) close(fd);
            tree[rel] = bytes;
        }
    }
    closedir(d);
}

std::map<std::string, std::string> snapshot(const std::string& root) {
    std::map<std::string, std::string> tree;
    int dir = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) snapshot_below(dir, "", tree);
    return tree;
}

enum class Way { plain, file_size_limit, close_fails, read_fails };

struct RunSetup {
    Way way = Way::plain;
    long limit = 0;  // for file_size_limit; for read_fails, the source's byte that fails
    bool piped = false;  // the archive comes through a pipe, as "/dev/stdin"
};

ToolResult run_failing_read(const std::string& source, long fault_at, const std::vector<std::string>& args,
                            const std::string& cwd) {
    setenv("PONDREL_TEST_FAULTY_FILE", source.c_str(), 1);
    setenv("PONDREL_TEST_FAULT_AT", std::to_string(fault_at).c_str(), 1);
    ToolResult r = run_other_binary(PONDREL_READ_FAILS_BINARY, args, cwd);
    unsetenv("PONDREL_TEST_FAULTY_FILE");
    unsetenv("PONDREL_TEST_FAULT_AT");
    return r;
}

Seen extract(const std::string& archive, const std::vector<std::string>& more, int threads, const RunSetup& setup) {
    ScratchDir out;
    std::vector<std::string> args{"--threads", std::to_string(threads), setup.piped ? "/dev/stdin" : archive};
    args.insert(args.end(), more.begin(), more.end());
    const char* close_fails = setup.way == Way::close_fails ? PONDREL_CLOSE_FAILS_BINARY : nullptr;
    long limit = setup.way == Way::file_size_limit ? setup.limit : -1;
    ToolResult r = setup.piped ? run_fed_with(args, out.path(), read_file(archive), limit, close_fails)
                   : setup.way == Way::file_size_limit ? run_with_file_size_limit(setup.limit, args, out.path())
                   : setup.way == Way::close_fails  ? run_other_binary(PONDREL_CLOSE_FAILS_BINARY, args, out.path())
                   : setup.way == Way::read_fails   ? run_failing_read(archive, setup.limit, args, out.path())
                                                   : run_tool(args, out.path());
    EXPECT_FALSE(r.timed_out);
    return {r.out, r.status, snapshot(out.path())};
}

// The first path the two trees differ in, without the bytes of every file.
std::string first_difference(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
    for (const auto& [path, bytes] : a) {
        auto other = b.find(path);
        if (other == b.end()) return path + " only on one thread";
        if (other->second != bytes)
            return path + " holds " + std::to_string(bytes.size()) + " bytes on one thread, " +
                   std::to_string(other->second.size()) + " on four, or other bytes";
    }
    for (const auto& [path, bytes] : b)
        if (!a.count(path)) return path + " only on four threads";
    return "none";
}

// Runs `archive` on one thread and on four, and expects the two alike;
// returns the one-thread run for further checks.
Seen expect_alike(const std::string& archive, const std::string& what, const std::vector<std::string>& more = {},
                  const RunSetup& setup = {}) {
    Seen one = extract(archive, more, 1, setup);
    Seen four = extract(archive, more, 4, setup);
    EXPECT_EQ(one.out, four.out) << what;
    EXPECT_EQ(one.status, four.status) << what;
    EXPECT_TRUE(one.tree == four.tree) << what << ": " << first_difference(one.tree, four.tree);
    return one;
}

std::string table_file(const ScratchDir& dir) {
    std::string table;
    for (int i = 0; i < 256; ++i) table.push_back(static_cast<char>(i == 'a' ? 'A' : (i * 7 + 3) % 256));
    write_file(dir / "table", table);
    return dir / "table";
}

std::string bytes_of(std::mt19937& rng, size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng() % 4 == 0 ? 0 : rng());
    return s;
}

// Few parts, so names meet again: made twice, a file later a directory, a
// directory after the files in it, links whose data comes last.
std::string random_name(std::mt19937& rng) {
    static const char* const parts[] = {"a", "b", "c", "d.gif", "e"};
    std::string name = rng() % 8 == 0 ? "./" : "";
    for (uint32_t depth = 1 + rng() % 3; depth > 0; --depth) {
        name += parts[rng() % 5];
        if (depth > 1) name += "/";
    }
    return name;
}

std::string random_archive(uint32_t seed) {
    std::mt19937 rng(seed);
    ArchiveBuilder b;
    for (uint32_t entries = 1 + rng() % 60; entries > 0; --entries) {
        std::string name = random_name(rng);
        uint32_t roll = rng() % 100;
        // Now and then data that runs on past the window, or past several.
        size_t size = rng() % 10 == 0 ? 20000 + rng() % 150000 : rng() % 3000;
        if (roll < 58) b.file(name, bytes_of(rng, size));
        else if (roll < 70) b.dir(name);
        else if (roll < 78) b.linked(name, 100 + rng() % 3, 2 + rng() % 2, rng() % 2 ? bytes_of(rng, size) : "");
        else if (roll < 82) b.typed(name, 0120000, rng() % 2 ? "a" : "../../out");
        else if (roll < 85) b.typed(name, 0010000);
        else if (roll < 89) b.raw(bytes_of(rng, rng() % 300));
        else if (roll < 93) b.entry({name, bytes_of(rng, size), "070702"});
        else if (roll < 96) b.file(name, "");
        else b.trailer();
    }
    if (rng() % 5 != 0) b.trailer();
    std::string bytes = b.bytes();
    if (rng() % 6 == 0) bytes.resize(rng() % (bytes.size() + 1));
    return bytes;
}

// Many small files around the entry at `at`, so workers are busy on both
// sides of it.
std::string many_files_around(int at, const std::string& special) {
    ArchiveBuilder b;
    b.dir("d");
    for (int i = 0; i < 200; ++i)
        b.file("d/f" + std::to_string(i), i == at ? special : std::string(300 + i, static_cast<char>('a' + i % 26)));
    return b.trailer().bytes();
}

}  // namespace

TEST(ParallelEntries, ExistingFixturesExtractAlike) {
    if (windows_mode()) GTEST_SKIP() << "workers make no files on Windows";
    ScratchDir in;
    std::string table = table_file(in);
    expect_alike(std::string(PONDREL_SOURCE_DIR) + "/examples/sample.cpio", "sample.cpio");
    int seen = 0;
    std::string corpus = std::string(PONDREL_SOURCE_DIR) + "/tests/fuzz/corpus/";
    std::map<std::string, std::string> seeds = snapshot(corpus);
    for (const auto& [name, seed] : seeds) {
        // The first byte of a seed picks the fuzzer's options; the archive follows.
        if (seed.empty()) continue;
        write_file(in / "seed.cpio", seed.substr(1));
        std::vector<std::string> more;
        if (seed[0] & 1) more.push_back(table);
        if (seed[0] & 2) more.push_back("ignore");
        expect_alike(in / "seed.cpio", name, more);
        ++seen;
    }
    EXPECT_GT(seen, 10);
}

class RandomArchives : public ::testing::TestWithParam<uint32_t> {};

// 2000 archives in eight shards, so ctest spreads them over the cores; every
// third through a pipe and every third inside a gzip stream (some damaged),
// where the data of a file running past the window cannot be read again
// from the source.
TEST_P(RandomArchives, ExtractAlike) {
    if (windows_mode()) GTEST_SKIP() << "workers make no files on Windows";
    ScratchDir in;
    std::string table = table_file(in);
    const Packer gzip{"gzip", "gzip", "gzip -1 -n -c"};
    for (uint32_t seed = GetParam() * 250; seed < (GetParam() + 1) * 250; ++seed) {
        std::string archive = random_archive(seed);
        std::string image = seed % 3 == 2 ? packed(gzip, archive) : archive;
        // Now and then a packed byte flipped past the gzip header: the files
        // after the damage, and the one it falls in, are left to one thread.
        if (seed % 3 == 2 && seed % 7 == 0 && image.size() > 40) image[20 + seed % (image.size() - 40)] ^= 0x5a;
        write_file(in / "r.cpio", image);
        std::vector<std::string> more;
        if (seed % 4 == 0) more.push_back(table);
        RunSetup setup;
        setup.piped = seed % 3 == 1;
        expect_alike(in / "r.cpio", "seed " + std::to_string(seed), more, setup);
        if (HasFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Shards, RandomArchives, ::testing::Range(0u, 8u));

// A fatal stop in entry N among files being made by workers: nothing after
// N's lines, and no file of a later entry, whichever thread made it.
TEST(ParallelEntries, FatalStopInTheMiddleLeavesTheOneThreadTree) {
    if (windows_mode()) GTEST_SKIP() << "POSIX faults";
    struct Case {
        const char* what;
        std::string archive;
        RunSetup setup;
        size_t files_left;  // of d/f0 .. d/f199
    };
    std::string cut = many_files_around(120, std::string(70000, 'x'));
    cut.resize(cut.size() - 80000);
    // The data of d/f66 runs from 29928 into the next window, where the source ends.
    std::string cut_small = many_files_around(-1, "");
    cut_small.resize(30100);
    const Case cases[] = {
        {"file system full at entry 101", many_files_around(100, std::string(9000, 'z')),
         {Way::file_size_limit, 4096}, 101},
        {"file system full inside a file of several windows", many_files_around(100, std::string(200000, 'z')),
         {Way::file_size_limit, 65536}, 101},
        {"close fails", many_files_around(-1, ""), {Way::close_fails, 0}, 1},
        {"source cut inside entry 121", cut, {}, 121},
        {"source cut inside a file running into the next window", cut_small, {}, 67},
    };
    for (const Case& c : cases) for (bool piped : {false, true}) {
        ScratchDir in;
        write_file(in / "in.cpio", c.archive);
        RunSetup setup = c.setup;
        setup.piped = piped;
        std::string what = std::string(c.what) + (piped ? ", through a pipe" : "");
        Seen one = expect_alike(in / "in.cpio", what, {}, setup);
        EXPECT_EQ(one.status, 1) << what;
        // Only the stopping entry's lines, then the stop.
        std::string last = "Extracting: d/f" + std::to_string(c.files_left - 1) + " ";
        size_t at = one.out.rfind("Extracting: ");
        ASSERT_NE(at, std::string::npos) << what;
        EXPECT_EQ(one.out.compare(at, last.size(), last), 0) << what << "\n" << one.out.substr(at);
        EXPECT_EQ(one.tree.size(), c.files_left + 1) << what;  // and d itself
        EXPECT_EQ(one.tree.count("d/f" + std::to_string(c.files_left)), 0u) << what;
    }
}

// A read that fails while a file of several windows comes out of a gzip
// stream: its first pieces are already with a worker's job, and the file
// must be left as one thread leaves it, made and holding what came before.
TEST(ParallelEntries, ReadFailureInsideAnUnpackedFileLeavesTheOneThreadTree) {
    if (windows_mode()) GTEST_SKIP() << "the fault is made by wrapping the POSIX read";
    const Packer gzip{"gzip", "gzip", "gzip -1 -n -c"};
    // Noise hardly packs, so a fault in the packed bytes falls in the big file.
    std::string archive = many_files_around(100, noise(400000, 7));
    ScratchDir in;
    std::string image = packed(gzip, archive);
    write_file(in / "in.img", image);
    for (long fault_at : {static_cast<long>(image.size() / 2), static_cast<long>(image.size() - 60000)}) {
        std::string what = "fault at " + std::to_string(fault_at);
        Seen one = expect_alike(in / "in.img", what, {}, {Way::read_fails, fault_at});
        EXPECT_EQ(one.status, 1) << what;
        EXPECT_NE(one.out.find("Error: ReadFile() fail"), std::string::npos) << what << "\n" << one.out;
        EXPECT_EQ(one.tree.count("d/f101"), 0u) << what;
        ASSERT_EQ(one.tree.count("d/f100"), 1u) << what;
        // What reached the file is the start of its data.
        const std::string& made = one.tree["d/f100"];
        EXPECT_LT(made.size(), 400000u) << what;
        EXPECT_EQ(made, noise(400000, 7).substr(0, made.size())) << what;
    }
}

// Orders that one thread gets right by doing one entry after another, with
// workers busy on many files between the entries that meet.
TEST(ParallelEntries, EntriesThatMeetKeepTheirOrder) {
    auto filler = [](ArchiveBuilder& b, const std::string& tag) -> ArchiveBuilder& {
        for (int i = 0; i < 40; ++i) b.file("fill/" + tag + std::to_string(i), std::string(100, 'f'));
        return b;
    };
    struct Case {
        const char* what;
        std::string archive;
        std::string name, want;  // what `name` must hold afterwards
    };
    ArchiveBuilder twice, used_as_dir, dir_after, links, spelled;
    filler(twice.dir("fill").file("x", "first"), "a").file("x", "second");
    filler(used_as_dir.dir("fill").file("y", "file"), "a").file("y/z", "below");
    filler(dir_after.dir("fill").file("p/q", "in p"), "a").dir("p").file("p/r", "also in p");
    filler(links.dir("fill").linked("l1", 9, 3), "a").linked("l2", 9, 3);
    filler(links, "b").linked("l3", 9, 3, "shared");
    filler(spelled.dir("fill").file("s", "one"), "a").file("./s", "two");
    const Case cases[] = {
        {"a name made twice", twice.trailer().bytes(), "x", "second"},
        {"a file later used as a directory", used_as_dir.trailer().bytes(), "y", "file"},
        {"a directory after files in it", dir_after.trailer().bytes(), "p/r", "also in p"},
        {"a hard-link set with its data last", links.trailer().bytes(), "l1", "shared"},
        {"one name spelled two ways", spelled.trailer().bytes(), "s", "two"},
    };
    for (const Case& c : cases) {
        ScratchDir in;
        write_file(in / "in.cpio", c.archive);
        // No key waits at the warnings, where a console could hold them.
        Seen one = expect_alike(in / "in.cpio", c.what, {"", "x"});
        EXPECT_EQ(one.tree[c.name], c.want) << c.what;
    }
}

// Names on both sides of the depth past which the scan's thread makes them
// itself, taking turns with shallow ones the workers make, and a deep file
// later replaced: the same lines and tree as one thread.
TEST(ParallelEntries, DeepAndShallowNamesTakingTurnsExtractAlike) {
    if (windows_mode()) GTEST_SKIP() << "workers make no files on Windows";
    ArchiveBuilder b;
    std::string deep = "p";
    for (int level = 1; level <= 40; ++level) {
        deep += "/d";
        b.file(deep + "/f", "level " + std::to_string(level));
        b.file("top" + std::to_string(level % 3), std::string(500 + level, 's'));
    }
    std::string replaced = "p";
    for (int level = 1; level <= 33; ++level) replaced += "/d";
    b.file(replaced + "/f", "again");
    ScratchDir in;
    write_file(in / "in.cpio", b.trailer().bytes());
    Seen one = expect_alike(in / "in.cpio", "deep and shallow");
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(one.tree.size(), 84u);  // 40 deep files, 3 shallow ones, p and 40 directories d
    EXPECT_EQ(one.tree[replaced + "/f"], "again");
    EXPECT_EQ(one.tree[deep + "/f"], "level 40");
}

// A count is an option like the others; no count at all is a misuse.
TEST(ParallelEntries, ThreadCountIsAnOption) {
    ScratchDir in, out;
    write_file(in / "in.cpio", ArchiveBuilder().file("a", "data").trailer().bytes());
    ToolResult one = run_tool({"--threads=1", in / "in.cpio"}, out.path());
    ToolResult plain = run_tool({in / "in.cpio"}, out.path());
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(one.out, plain.out);
    EXPECT_EQ(read_file(out / "a"), "data");
    for (const char* bad : {"0", "x", "", "1000"}) {
        ToolResult misuse = run_tool({"--threads", bad, in / "in.cpio"}, out.path());
        EXPECT_EQ(misuse.status, 2) << bad;
        EXPECT_EQ(misuse.out.find("Extracting"), std::string::npos) << bad;
    }
}
