#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "extract/made_dirs.h"
#include "support/expected_archive.h"
#include "support/tool_runner.h"

using namespace pondrel;
using namespace testing_support;

namespace {

struct Probe {
    const char* recorded;  // what the run asked for last, with all its parents
    std::string asked;     // the prefix a later entry would make
    bool known;
};

void PrintTo(const Probe& p, std::ostream* os) { *os << '"' << p.recorded << "\" asked \"" << p.asked << '"'; }

class MadeDirsProbe : public ::testing::TestWithParam<Probe> {};

TEST_P(MadeDirsProbe, KnowsOnlyWhatWasAskedFor) {
    const Probe& p = GetParam();
    MadeDirs made;
    remember_made(made, p.recorded, static_cast<uint32_t>(std::string(p.recorded).size()));
    // The name goes on past the prefix, as an entry's name does.
    std::string name = p.asked + "/rest";
    EXPECT_EQ(already_made(made, name.c_str(), static_cast<uint32_t>(p.asked.size())), p.known);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MadeDirsProbe,
    ::testing::Values(Probe{"a/b/c", "a/b/c", true}, Probe{"a/b/c", "a/b", true}, Probe{"a/b/c", "a", true},
                      // Same leading bytes, but not a parent that was made.
                      Probe{"a/b/c", "a/b/cd", false}, Probe{"a/bc", "a/b", false}, Probe{"ab", "a", false},
                      Probe{"a/b/c", "a/b/c/d", false}, Probe{"a/b/c", "a/", false},
                      // Repeated slashes: "a/" was asked for on the way to "a//b", "a//" never was.
                      Probe{"a//b", "a/", true}, Probe{"a//b", "a", true}, Probe{"a//b", "a//", false},
                      Probe{"d/", "d", true}, Probe{"d/", "d/", true}, Probe{"d", "d/", false},
                      // The empty prefix of a rooted name is never taken as made.
                      Probe{"a", "", false}));

TEST(MadeDirs, NothingIsKnownAtStart) {
    MadeDirs made;
    EXPECT_FALSE(already_made(made, "a", 1));
    EXPECT_FALSE(already_made(made, "", 0));
}

TEST(MadeDirs, LongNamesDifferingOnlyInTheirLastByteAreApart) {
    std::string deep(998, 'x');
    for (size_t i = 10; i < deep.size(); i += 11) deep[i] = '/';
    std::string a = deep + "a", b = deep + "b";
    ASSERT_EQ(a.size(), kNameBufferSize - 1);
    MadeDirs made;
    remember_made(made, a.c_str(), static_cast<uint32_t>(a.size()));
    EXPECT_TRUE(already_made(made, a.c_str(), static_cast<uint32_t>(a.size())));
    EXPECT_FALSE(already_made(made, b.c_str(), static_cast<uint32_t>(b.size())));
    EXPECT_TRUE(already_made(made, b.c_str(), 10));  // their first parent is shared
}

TEST(MadeDirs, ANewRecordForgetsTheOldBranch) {
    MadeDirs made;
    remember_made(made, "a/b", 3);
    remember_made(made, "a/x", 3);
    EXPECT_FALSE(already_made(made, "a/b/c", 3));
    EXPECT_TRUE(already_made(made, "a/x/c", 3));
    EXPECT_TRUE(already_made(made, "a/b/c", 1));
}

// Branches left and come back to, parents never listed, and a directory named
// like the trailer after a trailer: each must still exist at the end.
TEST(MadeDirs, EveryParentExistsWhateverTheOrder) {
    ExpectedArchive e;
    e.dir("a").file("a/b/c/x", "x").file("a/b/y", "y").dir("a/b/c/d").file("q/r/s", "s").file("q/t", "t");
    e.file("q/r/u", "u").dir("a//e").file("a//e/f", "f").file("a/b/c/d/g", "g");
    e.archive.trailer().raw(std::string(1000, '\0'));
    e.lines += dir_line("TRAILER!!!");
    e.file("TRAILER!!!/z", "z");
    e.tree.erase("a/");
    e.tree.erase("a//e");
    e.tree.erase("a//e/f");
    e.tree["a/e"] = "<dir>";
    e.tree["a/e/f"] = "f";
    e.archive.trailer();
    ScratchDir in, out;
    write_file(in / "in.cpio", e.bytes());

    ToolResult r = run_tool({in / "in.cpio"}, out.path());

    EXPECT_EQ(r.out, opening(in / "in.cpio") + e.lines + trailer_end(1, e.made));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_tree(out.path()), e.tree);
}

}  // namespace
